/*
 * Turns finished cards into JSON by streaming keys and values through a `Writer`. Key order and
 * omissions for a card are decided in one function, which the page form, the phone form and nested
 * pages all reach, so a change there shows in each of them. The phone form is written as text
 * first and then parsed back into a JSON object, instead of being built by a second set of rules.
 * Cards are only read here, and a card's pages are written by the same code calling itself.
 */
#include "cards/card_record.hpp"



#include <cmath>

namespace tamlix::cards {

using core::json::Writer;
using Json = nlohmann::ordered_json;

namespace {

// Leaves out key and value together when absent, since a key alone would break the object. A
// present but empty text is still written, as "".
void opt_text(Writer& w, const char* key, const std::optional<std::string>& v) {
  if (!v) return;
  w.key(key);
  w.string(*v);
}

void texts(Writer& w, const char* key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.key(key);
  w.begin_array();
  for (const std::string& s : list) w.string(s);
  w.end_array();
}

// JSON has no NaN or infinity. The caller has already written the key, so null fills the value's
// place and keeps the pair complete.
void number(Writer& w, double d) {
  if (std::isfinite(d)) w.fraction(d);
  else w.null();
}

void opt_int(Writer& w, const char* key, const std::optional<std::int64_t>& v) {
  if (!v) return;
  w.key(key);
  w.sint(*v);
}

// Only the title is unconditional: a card with nothing else set becomes {"title":"..."}. The
// recursion through `pages` ends because cards hold their pages by value, so a card cannot contain
// itself.
void write_card(Writer& w, const Card& c) {
  w.begin_object();
  w.key("title");
  w.string(c.title);
  opt_text(w, "subtitle", c.subtitle);
  opt_text(w, "image", c.image);
  // Tests presence, not value: a rating of 0 is written as a number, and only an unset one is left
  // out.
  if (c.rating) {
    w.key("rating");
    number(w, *c.rating);
  }
  if (c.reviews) {
    w.key("reviews");
    w.uint(*c.reviews);
  }
  opt_text(w, "source", c.source);
  texts(w, "badges", c.badges);
  texts(w, "lines", c.lines);
  texts(w, "meta", c.meta);
  if (c.hours) {
    w.key("hours");
    w.begin_object();
    w.key("text");
    w.string(c.hours->text);
    w.key("state");
    w.string(c.hours->state);
    w.end_object();
  }
  if (!c.checks.empty()) {
    w.key("checks");
    w.begin_array();
    for (const CardCheck& k : c.checks) {
      w.begin_object();
      w.key("text");
      w.string(k.text);
      w.key("done");
      w.boolean(k.done);
      w.end_object();
    }
    w.end_array();
  }
  opt_text(w, "body", c.body);
  opt_text(w, "body_label", c.body_label);
  if (!c.actions.empty()) {
    w.key("actions");
    w.begin_array();
    for (const CardAction& a : c.actions) {
      w.begin_object();
      w.key("label");
      w.string(a.label);
      w.key("url");
      w.string(a.url);
      w.key("kind");
      w.string(a.kind);
      // Written only when true, so a reader must take a missing `buy` as false; `done` in the
      // checks is written either way.
      if (a.buy) {
        w.key("buy");
        w.boolean(true);
      }
      w.end_object();
    }
    w.end_array();
  }
  if (c.weather) {
    const CardWeather& x = *c.weather;
    w.key("weather");
    w.begin_object();
    w.key("temp");
    w.sint(x.temp);
    w.key("unit");
    w.string(x.unit);
    w.key("description");
    w.string(x.description);
    w.key("icon");
    w.string(x.icon);
    w.key("is_day");
    w.boolean(x.is_day);
    // The readings above are written even at their defaults, while these drop out when unset. A
    // `rain` of 0 is present and so is written as 0.
    opt_int(w, "high", x.high);
    opt_int(w, "low", x.low);
    opt_int(w, "rain", x.rain);
    opt_text(w, "wind", x.wind);
    opt_text(w, "place", x.place);
    w.end_object();
  }
  if (!c.sections.empty()) {
    w.key("sections");
    w.begin_array();
    for (const CardSection& s : c.sections) {
      w.begin_object();
      w.key("label");
      w.string(s.label);
      opt_text(w, "title", s.title);
      opt_text(w, "text", s.text);
      texts(w, "items", s.items);
      // Zero stands for nothing more and drops the key; 3 gives "more":3.
      if (s.more != 0) {
        w.key("more");
        w.uint(s.more);
      }
      w.end_object();
    }
    w.end_array();
  }
  // The emptiness test belongs here because `card_item_json` writes an empty list as [], which
  // would give every card without pages a `pages` key.
  if (!c.pages.empty()) card_item_json(w, "pages", c.pages);
  opt_text(w, "site", c.site);
  if (c.status) {
    w.key("status");
    w.begin_object();
    w.key("text");
    w.string(c.status->text);
    w.key("tone");
    w.string(c.status->tone);
    w.end_object();
  }
  opt_text(w, "figure", c.figure);
  opt_text(w, "figure_label", c.figure_label);
  if (c.progress) {
    w.key("progress");
    number(w, *c.progress);
  }
  opt_text(w, "progress_label", c.progress_label);
  if (c.route) {
    w.key("route");
    w.begin_object();
    w.key("from");
    w.string(c.route->from);
    w.key("to");
    w.string(c.route->to);
    opt_text(w, "from_sub", c.route->from_sub);
    opt_text(w, "to_sub", c.route->to_sub);
    w.end_object();
  }
  if (c.date) {
    w.key("date");
    w.begin_object();
    w.key("month");
    w.string(c.date->month);
    w.key("day");
    w.string(c.date->day);
    opt_text(w, "weekday", c.date->weekday);
    w.end_object();
  }
  opt_text(w, "avatar", c.avatar);
  if (!c.facts.empty()) {
    w.key("facts");
    w.begin_array();
    for (const CardFact& f : c.facts) {
      w.begin_object();
      w.key("label");
      w.string(f.label);
      w.key("value");
      w.string(f.value);
      w.end_object();
    }
    w.end_array();
  }
  if (!c.files.empty()) {
    w.key("files");
    w.begin_array();
    for (const CardFile& f : c.files) {
      w.begin_object();
      w.key("name");
      w.string(f.name);
      w.key("ext");
      w.string(f.ext);
      opt_text(w, "size", f.size);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

}  // namespace

// The caller must have an object open and be ready for its next key. An empty list still yields
// the key with [].
void card_item_json(Writer& out, std::string_view key, const std::vector<Card>& cards) {
  out.key(key);
  out.begin_array();
  for (const Card& c : cards) write_card(out, c);
  out.end_array();
}

void card_block_json(Json& object, std::string_view key, const std::vector<Card>& cards) {
  Writer w(false);
  w.begin_array();
  for (const Card& c : cards) write_card(w, c);
  w.end_array();
  // An existing entry under this key is replaced where it stands; a new one goes last, as
  // `ordered_json` keeps insertion order.
  object[std::string(key)] = *core::json::parse_text(w.take());
}

// `cards` is present even for a block without any, as [], while `app` and `app_name` disappear
// when unset. The text is taken only after the outer object is closed.
std::string block_json_text(const Block& block) {
  Writer w(false);
  w.begin_object();
  w.key("type");
  w.string(block.type);
  w.key("title");
  w.string(block.title);
  opt_text(w, "app", block.app);
  opt_text(w, "app_name", block.app_name);
  w.key("key");
  w.string(block.key);
  w.key("layout");
  w.string(block.layout);
  card_item_json(w, "cards", block.cards);
  w.end_object();
  return w.take();
}

}  // namespace tamlix::cards
