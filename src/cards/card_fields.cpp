/*
 * Turns one loosely shaped JSON item into a Card, reading each field under several possible keys,
 * clipping its text and leaving out what doesn't fit; just a missing title refuses the item. The
 * order in card_fields matters: meta and route must be set before the facts, which depend on both,
 * and pages come last because the first page may be a copy of the finished card. Each page goes
 * through card_fields again with its own pages key removed, so the nesting stops at one level.
 * fit_card_to_type is a later pass that uses the card's type to fill gaps.
 */
#include "cards/card_fields.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "calendar/weather.hpp"
#include "cards/card_words.hpp"
#include "core/json_writer.hpp"
#include "core/mail_links.hpp"
#include "core/text.hpp"
#include "core/web_address.hpp"

namespace tamlix::cards {

namespace {

constexpr std::string_view APPLE_MAPS = "maps.apple.com";
constexpr std::string_view GOOGLE_MAPS = "maps.google.com";

// Lower case, because fit_card_to_type lowers a line's ending before looking it up here.
constexpr std::array<std::string_view, 33> FILE_EXTENSIONS = {
    "pdf", "doc", "docx", "xls", "xlsx", "csv", "ppt", "pptx", "key", "pages", "numbers",
    "txt", "md", "rtf", "png", "jpg", "jpeg", "gif", "heic", "webp", "svg", "zip",
    "mp3", "mp4", "mov", "wav", "m4a", "html", "json", "psd", "ai", "fig", "sketch"};

// The names calendar::icon_for can return. weather_of takes an item's own icon name only if it is
// one of these.
constexpr std::array<std::string_view, 10> ICONS = {"sun", "moon", "partly", "partly-night", "cloud",
                                                    "fog", "drizzle", "rain", "snow", "storm"};

// Besides spaces this covers the control characters below 0x20 and the range from DEL (0x7f) to
// 0x9f.
bool unwanted(char32_t c) { return core::is_unicode_space(c) || c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool clean_address(std::string_view t) {
  for (std::size_t i = 0; i < t.size();)
    if (unwanted(core::next_utf8_char(t, i))) return false;
  return true;
}

// The pointer leads into item, so it holds only while item lives unchanged. A key whose value is
// JSON null still counts as present; null comes back just for an absent key or a non-object.
const Json* member(const Json& item, std::string_view key) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(std::string(key));
  return it == item.end() ? nullptr : &*it;
}

// A run of spaces is only remembered, and one space is written when the next visible character
// arrives. Leading and trailing runs therefore vanish: "  a \n b " becomes "a b".
std::string collapse_spaces(std::string_view text) {
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

// Fixed notation keeps small coordinates free of exponents: 0.00001 stays "0.00001". A number too
// long for the 64-byte buffer, such as 1e300, makes to_chars fail and falls back to fmt's form.
std::string plain_decimal(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", d);
  return std::string(buf, end);
}

bool not_alnum(char32_t c) { return !core::is_unicode_alnum(c); }

// Phrases match anywhere in the label, but single words must stand whole: "Order now" is shopping,
// while "Reorder list" is not.
bool shopping_label(std::string_view label) {
  const std::string lower = core::lower_text(label);
  for (std::string_view phrase : {"add to cart", "add to bag", "check out"})
    if (lower.find(phrase) != std::string::npos) return true;
  for (std::string_view w : core::split_runs(lower, not_alnum))
    if (core::one_of(w, {"purchase", "checkout", "preorder", "order", "buy"})) return true;
  return false;
}

// The first action with an address and kind wins, label included. For a "say" action the address
// field holds the words to send, so repeated words are dropped too.
void add_action(std::vector<CardAction>& actions, CardAction a) {
  for (const CardAction& x : actions)
    if (x.url == a.url && x.kind == a.kind) return;
  actions.push_back(std::move(a));
}

bool has_url(const std::vector<CardAction>& actions, std::string_view url) {
  return std::ranges::any_of(actions, [&](const CardAction& a) { return a.url == url; });
}

// Gathers actions from the item's fixed fields first and its own list after, so a listed link that
// repeats the website or a buy link is dropped and the earlier label stays. A website is stored in
// its shop_link_for_card form, as listed web links are, which lets the two compare equal.
std::vector<CardAction> card_actions(const Json& item, const std::string& title, const std::optional<std::string>& link) {
  std::vector<CardAction> actions;
  for (const BuyLink& b : card_action_link(item)) actions.push_back(buy_action(b.label, b.link));
  if (auto maps = card_maps_url(item)) actions.push_back({"Directions", *maps, "map", false, std::nullopt});
  if (link) {
    const std::string label = first_text(item, {"url_label", "link_label"}).transform([](const std::string& s) {
      return clip_text(s, 20);
    }).value_or("Website");
    const std::string address = store::shop_link_for_card(*link);
    if (!has_url(actions, address)) actions.push_back({label, address, "web", false, std::nullopt});
  }
  if (const Json* list = member(item, "actions"); list && list->is_array()) {
    std::size_t read = 0;
    for (const Json& e : *list) {
      // Counts entries looked at, not actions kept: the fifth entry ends the loop even if the
      // first four gave nothing.
      if (read++ == 4) break;
      std::optional<std::string> label;
      if (e.is_string() && !core::trim_text(e.get_ref<const std::string&>()).empty()) label = e.get<std::string>();
      else label = first_text(e, {"label", "title", "text"});
      if (!label) continue;
      const std::string lab = clip_text(*label, 24);
      const std::optional<std::string> address = first_text(e, {"url", "link", "href"});
      if (address) {
        // A label that promises a purchase needs an address classify_shop_link accepts. Without
        // one the entry is dropped here and doesn't fall through to become an ordinary web link.
        if (shopping_label(lab)) {
          if (auto shop = store::classify_shop_link(*address)) add_action(actions, buy_action(lab, *shop));
          continue;
        }
        // Maps must be tested before https, because a maps page on the web would pass
        // is_https_link as well and get the wrong kind.
        if (is_maps_link(*address)) add_action(actions, {lab, *address, "map", false, std::nullopt});
        else if (is_https_link(*address)) add_action(actions, {lab, store::shop_link_for_card(*address), "web", false, std::nullopt});
        else if (core::is_valid_mailto(*address)) add_action(actions, {lab, *address, "mail", false, std::nullopt});
        else if (address->starts_with("tel:")) {
          if (auto tel = tel_link(address->substr(4))) add_action(actions, {lab, *tel, "tel", false, std::nullopt});
        }
        continue;
      }
      // Reached only by entries without an address. A usable phone number makes a call action;
      // otherwise the entry becomes words to say.
      if (auto tel = tel_link(first_text(e, {"phone", "tel"}))) {
        add_action(actions, {lab, *tel, "tel", false, std::nullopt});
        continue;
      }
      std::string words;
      // Given words win. Failing those, the title is added unless the label already holds it,
      // ignoring case: "Ask more" on a card titled "Blue Lamp" says "Ask more: Blue Lamp", while
      // "About blue lamp" is sent as it stands.
      if (auto say = first_text(e, {"say", "message", "reply", "ask", "prompt"})) words = *say;
      else if (!title.empty() && core::lower_text(lab).find(core::lower_text(title)) == std::string::npos)
        words = fmt::format("{}: {}", lab, title);
      else words = lab;
      words = clip_text(collapse_spaces(words), 300);
      if (words.empty()) continue;
      add_action(actions, {lab, words, "say", false, std::nullopt});
    }
  }
  // tel_link reduces both numbers to the same form, so a listed action that dials this number in
  // another spelling still prevents a second call button.
  if (auto tel = tel_link(first_text(item, {"phone"})); tel && !has_url(actions, *tel))
    actions.push_back({"Call", *tel, "tel", false, std::nullopt});
  // Buy actions move to the front and the rest keep their order. This also decides which actions
  // survive when read_pages cuts a page's list to four.
  std::ranges::stable_partition(actions, [](const CardAction& a) { return a.buy; });
  return actions;
}

// A number written as a string doesn't count: "21" gives none, 21 gives 21.0.
std::optional<double> number_of(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Gives a share from 0 to 1, rounded to three decimals. Values above 1 are read as percent, so 45
// and "45%" give 0.45, while 1 means complete. "3/4" gives 0.75, and step 2 of 3 steps gives
// 0.667. The step pair is used when progress is missing or is text that can't be read.
std::optional<double> progress_of(const Json& item) {
  std::optional<double> value;
  const Json* p = member(item, "progress");
  auto from_step = [&]() -> std::optional<double> {
    auto step = number_of(member(item, "step"));
    auto steps = number_of(member(item, "steps"));
    // Steps of zero or less give no value, which keeps the division defined.
    if (step && steps && *steps > 0) return *step / *steps;
    return std::nullopt;
  };
  auto read_number = [](std::string_view t) -> std::optional<double> {
    t = core::trim_text(t);
    double d = 0;
    // The whole text must be used up, so "45 of 60" is refused instead of being read as 45.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return d;
  };
  if (p && p->is_number()) {
    const double v = p->get<double>();
    value = v > 1 ? v / 100 : v;
  } else if (p && p->is_string()) {
    std::string_view t = core::drop_trailing(core::trim_text(p->get_ref<const std::string&>()), "%");
    // A fraction is taken as written, without the percent rule. A missing side or a zero below the
    // slash falls back to step and steps.
    if (const std::size_t slash = t.find('/'); slash != std::string_view::npos) {
      auto a = read_number(t.substr(0, slash));
      auto b = read_number(t.substr(slash + 1));
      value = a && b && *b > 0 ? std::optional(*a / *b) : from_step();
    } else if (auto v = read_number(t)) {
      value = *v > 1 ? *v / 100 : *v;
    } else {
      value = from_step();
    }
  } else {
    value = from_step();
  }
  // from_chars also accepts "inf" and "nan". These must go before the clamp, which would turn
  // infinity into a full bar and let NaN through.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  const double clamped = std::clamp(*value, 0.0, 1.0);
  return std::round(clamped * 1000.0) / 1000.0;
}

// Takes a route object, or failing that the item itself when it has both origin and destination. A
// bare from and to on the item are not enough, since read_facts shows those as mail fields. A
// route object lacking either end gives no route, even if the item has the flat keys.
std::optional<CardRoute> route_of(const Json& item) {
  const Json* source = member(item, "route");
  if (!source || !source->is_object()) {
    if (!first_text(item, {"origin"}) || !first_text(item, {"destination"})) return std::nullopt;
    source = &item;
  }
  auto from = first_text(*source, {"from", "origin", "depart_from"});
  auto to = first_text(*source, {"to", "destination", "arrive_at"});
  if (!from || !to) return std::nullopt;
  CardRoute r{clip_text(*from, 28), clip_text(*to, 28), std::nullopt, std::nullopt};
  if (auto s = first_text(*source, {"from_sub", "depart", "departs", "from_time"})) r.from_sub = clip_text(*s, 40);
  if (auto s = first_text(*source, {"to_sub", "arrive", "arrives", "to_time"})) r.to_sub = clip_text(*s, 40);
  return r;
}

// Given initials supply up to two letters or digits, skipping anything else: "j. r. s." becomes
// "JR". If none are left, a true person flag makes initials from the title. The avatar key is
// consulted only when person is absent, so a false person flag also blocks it.
std::optional<std::string> avatar_of(const Json& item, const std::string& title) {
  if (auto given = first_text(item, {"initials"})) {
    std::string out;
    int n = 0;
    for (std::size_t i = 0; i < given->size() && n < 2;) {
      const std::size_t start = i;
      const char32_t c = core::next_utf8_char(*given, i);
      if (!core::is_unicode_alnum(c)) continue;
      out += core::upper_text(std::string_view(*given).substr(start, i - start));
      ++n;
    }
    if (!out.empty()) return out;
  }
  const Json* person = member(item, "person");
  if (person == nullptr) person = member(item, "avatar");
  if (person && person->is_boolean() && person->get<bool>()) return initials_of(title);
  return std::nullopt;
}

// Without a route the five mail fields go in first, so a later fact labelled "From" is dropped by
// push_fact as a duplicate. With a route, from and to may already be its ends and are not repeated
// as facts.
void read_facts(const Json& item, Card& card) {
  if (!card.route) {
    for (auto [key, label] : {std::pair{"from", "From"}, std::pair{"to", "To"}, std::pair{"cc", "Cc"},
                              std::pair{"bcc", "Bcc"}, std::pair{"subject", "Subject"}}) {
      const Json* v = member(item, key);
      if (!v) continue;
      if (auto text = value_text(*v)) card.facts.push_back({label, clip_text(*text, 600)});
    }
  }
  const Json* facts = member(item, "facts");
  if (facts == nullptr) facts = member(item, "details");
  if (facts && facts->is_array()) {
    for (const Json& e : *facts) {
      if (e.is_object()) {
        const Json* value = member(e, "value");
        if (value == nullptr) value = member(e, "text");
        push_fact(card.facts, first_text(e, {"label", "name", "key"}).value_or(""),
                  value ? value_text(*value) : std::nullopt);
      } else if (e.is_array() && e.size() == 2) {
        push_fact(card.facts, e[0].is_string() ? e[0].get<std::string>() : std::string(), value_text(e[1]));
      } else if (e.is_string()) {
        const std::string& s = e.get_ref<const std::string&>();
        // The first colon splits label from value, so "Time: 10:30" gives "Time" and "10:30". A
        // string without a colon is skipped.
        const std::size_t colon = s.find(':');
        if (colon == std::string::npos) continue;
        push_fact(card.facts, s.substr(0, colon), value_text(Json(s.substr(colon + 1))));
      }
    }
  } else if (facts && facts->is_object()) {
    for (auto it = facts->begin(); it != facts->end(); ++it) push_fact(card.facts, it.key(), value_text(it.value()));
  }
  // A meta line that equals a fact's value would show the same text twice, so the fact keeps it.
  // This is why card_fields fills meta before calling here. The match is exact: a text over 120
  // characters is clipped shorter in meta and stays in both.
  std::erase_if(card.meta, [&](const std::string& m) {
    return std::ranges::any_of(card.facts, [&](const CardFact& f) { return f.value == m; });
  });
}

// Only temp is required. The numbers are rounded to whole ones and never converted; the unit just
// labels them, with Fahrenheit assumed when none is given.
std::optional<CardWeather> weather_of(const Json& item) {
  const Json* w = member(item, "weather");
  if (!w || !w->is_object()) return std::nullopt;
  auto temp = number_of(member(*w, "temp"));
  if (!temp) return std::nullopt;
  CardWeather out;
  out.temp = calendar::round_half_away(*temp);
  if (auto h = number_of(member(*w, "high"))) out.high = calendar::round_half_away(*h);
  if (auto l = number_of(member(*w, "low"))) out.low = calendar::round_half_away(*l);
  if (auto r = number_of(member(*w, "rain"))) out.rain = calendar::round_half_away(*r);
  else if (auto p = number_of(member(*w, "precip_probability"))) out.rain = calendar::round_half_away(*p);
  const Json* day = member(*w, "is_day");
  // Day is assumed without a boolean flag. It has to be settled before the icon, because a weather
  // code can give a different icon at night.
  out.is_day = day && day->is_boolean() ? day->get<bool>() : true;
  const auto icon = first_text(*w, {"icon"});
  const Json* code = member(*w, "code");
  // A known icon name wins, then an integer weather code, then "cloud".
  if (icon && std::ranges::find(ICONS, *icon) != ICONS.end()) out.icon = *icon;
  else if (code && code->is_number_integer()) out.icon = calendar::icon_for(code->get<std::int64_t>(), out.is_day);
  else out.icon = "cloud";
  const auto unit = first_text(*w, {"unit"});
  out.unit = unit && (*unit == "c" || *unit == "C") ? "C" : "F";
  out.description = first_text(*w, {"description", "summary"}).transform([](const std::string& s) { return clip_text(s, 40); }).value_or("");
  if (const Json* wind = member(*w, "wind"))
    if (auto t = value_text(*wind)) out.wind = clip_text(*t, 16);
  if (auto place = first_text(*w, {"place"})) out.place = clip_text(*place, 40);
  return out;
}

// Collects from all three keys into one list of at most six. Names are compared after file_entry
// has removed the folders, so a file listed under both files and attachments appears once, with
// the size given first.
void read_files(const Json& item, Card& card) {
  auto take = [&](const Json& e) {
    std::optional<CardFile> f;
    if (e.is_string()) {
      f = file_entry(e.get_ref<const std::string&>(), std::nullopt);
    } else if (e.is_object()) {
      if (auto name = first_text(e, {"name", "title", "path"})) f = file_entry(*name, first_text(e, {"size"}));
    }
    if (!f || card.files.size() >= 6) return;
    if (std::ranges::any_of(card.files, [&](const CardFile& x) { return x.name == f->name; })) return;
    card.files.push_back(std::move(*f));
  };
  for (const char* key : {"files", "attachments", "file"}) {
    const Json* v = member(item, key);
    if (!v) continue;
    if (v->is_array())
      for (const Json& e : *v) take(e);
    else take(*v);
  }
}

// Decides whether the card itself becomes the first page. A title alone isn't content, and a
// picture counts only when the item names its own, not when it would come from the link.
bool own_content(const Card& c, bool own_picture) {
  return own_picture || c.subtitle || !c.badges.empty() || !c.lines.empty() || c.body || !c.meta.empty() ||
         !c.checks.empty() || c.rating || !c.actions.empty() || c.status || c.weather || c.figure || c.progress ||
         c.route || c.date || !c.facts.empty() || !c.files.empty();
}

// Leaves out rating and picture, which own_content counts, because read_pages erases those keys
// before a page is read.
bool page_has_content(const Card& c) {
  return !c.badges.empty() || !c.lines.empty() || c.body || !c.meta.empty() || !c.checks.empty() ||
         !c.actions.empty() || c.subtitle || c.status || c.weather || c.figure || c.progress || c.route || c.date ||
         !c.facts.empty() || !c.files.empty();
}

// Guards the resize so that it can only shorten; on a shorter list it would add empty entries.
template <class T>
void cut(std::vector<T>& list, std::size_t n) {
  if (list.size() > n) list.resize(n);
}

// Builds up to six pages, counting the card's own copy when it has content. Each entry is read as
// a full card and then cut to tighter limits, and one left with nothing but a title is skipped.
void read_pages(const Json& pages, Card& card, bool own_picture) {
  const bool own = own_content(card, own_picture);
  std::vector<Card> list;
  // The copy is taken before card.pages is set, so the first page holds no pages of its own.
  if (own) list.push_back(card);
  for (const Json& e : pages) {
    if (list.size() > 5) break;
    if (!e.is_object()) continue;
    Json copy = e;
    // Erasing "pages" ends the recursion, because card_fields calls read_pages only for an item
    // with that key. The change is made on a copy, so the caller's JSON stays as it was.
    for (const char* key : {"pages", "image", "photo", "picture", "rating", "reviews", "source"}) copy.erase(key);
    // card_fields refuses an item without a title, so an untitled page borrows the card's.
    if (!first_text(copy, {"title", "name"})) copy["title"] = card.title;
    auto read = card_fields(copy);
    if (!read) continue;
    Card page = std::move(read->first);
    page.title = clip_text(page.title, 60);
    cut(page.lines, 4);
    cut(page.checks, 8);
    cut(page.actions, 4);
    cut(page.facts, 6);
    if (page.body && core::char_count(*page.body) > 1200)
      page.body = std::string(core::trim_text(core::first_chars(*page.body, 1199))) + "…";
    // The note from card_fields was written before the actions were cut to four. It is removed and
    // made again from the buttons that remain, and meta gives up one of its three places for it.
    std::erase_if(page.meta, [](const std::string& m) { return m.starts_with("Buy opens "); });
    const std::optional<std::string> note = card_shop_note(page.actions);
    cut(page.meta, note ? 2 : 3);
    if (note) page.meta.push_back(*note);
    if (!page_has_content(page)) continue;
    list.push_back(std::move(page));
  }
  // A card that is only a wrapper for pages takes these fields from its first page, so it has
  // something to show by itself.
  if (!own && !list.empty()) {
    const Card& first = list.front();
    card.subtitle = first.subtitle;
    card.badges = first.badges;
    card.lines = first.lines;
    card.body = first.body;
    card.body_label = first.body_label;
    card.meta = first.meta;
    card.hours = first.hours;
    card.checks = first.checks;
    card.actions = first.actions;
    card.status = first.status;
    card.figure = first.figure;
    card.figure_label = first.figure_label;
    card.progress = first.progress;
    card.progress_label = first.progress_label;
    card.facts = first.facts;
    card.files = first.files;
  }
  // True means page 0 is the card's own copy rather than the first entry of the item's list.
  card.first_page_copy = own;
  // A single entry leaves pages empty: it is either the card itself or a page whose fields were
  // just copied up.
  if (list.size() >= 2) card.pages = std::move(list);
}

}  // namespace

// The order of keys is their precedence. A value that is blank or not a string doesn't stop the
// search, so {"title": " ", "name": "Lamp"} gives "Lamp" for title then name.
std::optional<std::string> first_text(const Json& item, std::initializer_list<std::string_view> keys) {
  if (!item.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    const Json* v = member(item, key);
    if (!v || !v->is_string()) continue;
    const std::string_view t = core::trim_text(v->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

// Counts characters, not bytes, and the ellipsis is one of them: "abcdefg" with most 5 becomes
// "abcd…".
std::string clip_text(std::string_view text, std::size_t most) {
  const std::string_view t = core::trim_text(text);
  if (core::char_count(t) <= most) return std::string(t);
  // Without this, most - 1 would wrap round to the largest size and keep the whole text.
  if (most == 0) return {};
  return std::string(core::trim_text(core::first_chars(t, most - 1))) + "…";
}

// Unlike first_text this gathers from every key in turn, and each value may be one string or an
// array of them.
std::vector<std::string> text_list(const Json& item, std::initializer_list<std::string_view> keys, std::size_t items,
                                   std::size_t chars) {
  std::vector<std::string> out;
  auto add = [&](const Json& v) {
    if (v.is_string() && !core::trim_text(v.get_ref<const std::string&>()).empty())
      out.push_back(clip_text(v.get_ref<const std::string&>(), chars));
  };
  for (std::string_view key : keys) {
    const Json* v = member(item, key);
    if (!v) continue;
    if (v->is_array())
      for (const Json& e : *v) add(e);
    else add(*v);
  }
  // Removes equal neighbours only, so A, A, B becomes A, B while A, B, A stays. It runs before the
  // cut so that a repeat doesn't use up one of the places.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  cut(out, items);
  return out;
}

// Arrays are joined from the parts that have text, so ["a", null, 3] gives "a, 3". Objects, nulls
// and blank strings give none, which callers take as no value rather than an empty one.
std::optional<std::string> value_text(const Json& value) {
  std::string text;
  if (value.is_null() || value.is_object()) return std::nullopt;
  if (value.is_boolean()) text = value.get<bool>() ? "Yes" : "No";
  else if (value.is_number_integer()) text = value.dump();
  else if (value.is_number_float()) {
    core::json::write_fraction(text, value.get<double>());
  } else if (value.is_string()) text = std::string(core::trim_text(value.get_ref<const std::string&>()));
  else if (value.is_array()) {
    for (const Json& e : value)
      if (auto t = value_text(e)) text += (text.empty() ? "" : ", ") + *t;
  }
  text = collapse_spaces(text);
  if (text.empty()) return std::nullopt;
  return text;
}

// Labels are compared without ASCII case after the trailing colon is gone, so "Due:" and "due" are
// one fact and the first value stays. A fact beyond the eighth, or one without a label or value,
// is silently left out.
void push_fact(std::vector<CardFact>& facts, std::string_view label, const std::optional<std::string>& value) {
  if (!value) return;
  const std::string_view l = core::trim_text(core::drop_trailing(core::trim_text(label), ":"));
  if (l.empty() || facts.size() >= 8) return;
  const std::string clipped = clip_text(l, 24);
  const std::string lower = core::ascii_lower(clipped);
  if (std::ranges::any_of(facts, [&](const CardFact& f) { return core::ascii_lower(f.label) == lower; })) return;
  facts.push_back({clipped, clip_text(*value, 600)});
}

// Both kinds of slash end a folder, so "C:\docs\plan.pdf" gives the name "plan.pdf" and the type
// "PDF". A path that ends in a slash has no name and gives none.
std::optional<CardFile> file_entry(std::string_view path, const std::optional<std::string>& size) {
  const std::string_view p = core::trim_text(path);
  const std::size_t slash = p.find_last_of("/\\");
  const std::string_view name = core::trim_text(slash == std::string_view::npos ? p : p.substr(slash + 1));
  if (name.empty()) return std::nullopt;
  std::string ext = "FILE";
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    const std::string_view after = name.substr(dot + 1);
    // An ending over six characters, or with anything but ASCII letters and digits, is not taken
    // as a type and leaves "FILE".
    if (!after.empty() && after.size() <= 6 && std::ranges::all_of(after, core::is_ascii_alnum)) {
      ext = std::string(after);
      for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
  }
  CardFile f{clip_text(name, 80), ext, std::nullopt};
  if (size) f.size = clip_text(*size, 16);
  return f;
}

// The limit of 2048 is in bytes, and the scheme must be in lower case. Spaces and control
// characters anywhere refuse the link before it is parsed.
bool is_https_link(std::string_view text) {
  if (!text.starts_with("https://") || text.size() > 2048 || !clean_address(text)) return false;
  return core::parse_web_address(text).has_value();
}

// Keeps the text as given and judges open or closed from its words alone, without a clock. Telling
// phrases are looked for first, closed ones before open ones. Otherwise the first word decides:
// "Closes at 6" means open now, and "Opens at 9" means closed until then. Plain hours such as
// "9–17" stay "unknown".
CardHours card_hours_state(std::string_view text) {
  const std::string lower = core::lower_text(core::trim_text(text));
  CardHours h{std::string(text), "unknown"};
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  if (has("closed now") || has("closed today") || has("closed all day")) h.state = "closed";
  else if (has("open now") || has("open 24") || has("24 hours")) h.state = "open";
  else {
    std::string first;
    for (std::size_t i = 0; i < lower.size();) {
      const std::size_t start = i;
      // Stops at the first character that isn't a letter or digit, so "Closed, back Monday" yields
      // "closed".
      if (!core::is_unicode_alnum(core::next_utf8_char(lower, i))) break;
      first.append(lower.substr(start, i - start));
    }
    if (core::one_of(first, {"open", "closes", "closing"})) h.state = "open";
    else if (core::one_of(first, {"opens", "closed"})) h.state = "closed";
  }
  return h;
}

// The source is encoded so that its own & and = stay inside the single query value. The flag
// chooses the query name, "page" or "u".
std::string card_picture_address(std::string_view host, std::string_view source, bool page) {
  const std::string base = fmt::format("{}://{}/", "zorvapp", host);
  return fmt::format("{}__tamlix/image?{}={}", base, page ? "page" : "u", form_encode(source));
}

// Prefers a given maps link, then the address, then coordinates. With name "Cafe", lat 52.5 and
// lon 13.4 the destination is "Cafe, 52.5,13.4", encoded as Cafe%2C+52.5%2C13.4. A given link that
// isn't a maps link is passed over and the other fields are tried.
std::optional<std::string> card_maps_url(const Json& item) {
  if (auto d = first_text(item, {"directions", "maps"}); d && is_maps_link(*d)) return d;
  std::optional<std::string> dest = first_text(item, {"address"});
  if (!dest) {
    auto lat = number_of(member(item, "lat"));
    const Json* lon_v = member(item, "lon");
    if (lon_v == nullptr) lon_v = member(item, "lng");
    auto lon = number_of(lon_v);
    if (!lat || !lon) return std::nullopt;
    dest = fmt::format("{},{}", plain_decimal(*lat), plain_decimal(*lon));
  }
  // The name goes in front unless the destination already contains it, with case counted.
  if (auto label = first_text(item, {"name", "title"}); label && dest->find(*label) == std::string::npos)
    dest = fmt::format("{}, {}", *label, *dest);
  return fmt::format("https://{}/?daddr={}", APPLE_MAPS, form_encode(*dest));
}

// Hosts are compared whole, so a longer host that merely begins with a maps host fails. On
// google.com the path must also start with /maps.
bool is_maps_link(std::string_view address) {
  const auto url = core::parse_web_address(address);
  if (!url) return false;
  if (url->scheme == "maps") return true;
  if (url->scheme != "https") return false;
  if (url->host == APPLE_MAPS || url->host == GOOGLE_MAPS) return true;
  return (url->host == "google.com" || url->host == "www.google.com") && url->path.starts_with("/maps");
}

// Keeps digits and plus signs, so "(030) 123-4567" becomes "tel:0301234567". The length of 7 to 16
// is checked after that and includes any plus.
std::optional<std::string> tel_link(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string kept;
  for (char c : *text)
    if (core::is_ascii_digit(c) || c == '+') kept += c;
  if (kept.size() < 7 || kept.size() > 16) return std::nullopt;
  return "tel:" + kept;
}

// Works on bytes, so "é" becomes %C3%A9. A space turns into a plus, and a real plus into %2B,
// which keeps the two apart.
std::string form_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (core::is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Carries the shop link along with the address, because card_shop_note later finds the shops
// through it.
CardAction buy_action(std::string_view label, const store::ShopLink& link) {
  return CardAction{std::string(label), link.url, "web", true, link};
}

// Depends on the actions passed in, so it must be asked again whenever that list is cut.
std::optional<std::string> card_shop_note(const std::vector<CardAction>& actions) {
  std::vector<store::ShopLink> links;
  for (const CardAction& a : actions)
    if (a.shop) links.push_back(*a.shop);
  if (links.empty()) return std::nullopt;
  return store::buy_note(links);
}

// The draft key is tried only when body is absent; a body of the wrong type gives none. An array
// is joined with one line break between its strings, and other elements are skipped.
std::optional<CardBody> card_body_text(const Json& item) {
  const Json* value = member(item, "body");
  bool draft = false;
  if (value == nullptr) {
    value = member(item, "draft");
    draft = value != nullptr;
  }
  if (value == nullptr) return std::nullopt;
  std::string text;
  if (value->is_string()) text = value->get<std::string>();
  else if (value->is_array()) {
    bool first = true;
    for (const Json& e : *value)
      if (e.is_string()) {
        if (!first) text += "\n";
        text += e.get<std::string>();
        first = false;
      }
  } else return std::nullopt;
  text = core::replace_all(std::move(text), "\r\n", "\n");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    // Trailing blanks are dropped so that a line of spaces counts as empty below. The last piece
    // is added before the loop ends, so text without a line break still gives one line.
    lines.emplace_back(core::drop_trailing(std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start),
                                           " \t\r\f\v"));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::string joined;
  bool blank_before = false;
  bool any = false;
  for (const std::string& l : lines) {
    if (l.empty()) {
      // Taking the value of any ignores blank lines before the first text. A later run of them
      // shrinks to one, so "a\n\n\n\nb" becomes "a\n\nb".
      blank_before = any;
      continue;
    }
    if (any) joined += blank_before ? "\n\n" : "\n";
    joined += l;
    any = true;
    blank_before = false;
  }
  std::string body(core::trim_text(joined));
  if (body.empty()) return std::nullopt;
  if (core::char_count(body) > 4000) body = std::string(core::trim_text(core::first_chars(body, 3999))) + "…";
  CardBody out{body, std::nullopt};
  // A given label wins over the default "Draft", which applies only to text from the draft key.
  if (auto label = first_text(item, {"body_label", "draft_label"})) out.label = clip_text(*label, 30);
  else if (draft) out.label = "Draft";
  return out;
}

// Accepts one entry or an array, each a plain address or an object. Addresses that
// classify_shop_link refuses are skipped and don't count towards the two links kept. The pointers
// in elements lead into item and are used only during this call.
std::vector<BuyLink> card_action_link(const Json& item) {
  std::vector<BuyLink> out;
  if (!item.is_object()) return out;
  const Json* value = member(item, "buy");
  if (value == nullptr) value = member(item, "buy_url");
  if (value == nullptr) return out;
  std::vector<const Json*> elements;
  if (value->is_array())
    for (const Json& e : *value) elements.push_back(&e);
  else elements.push_back(value);
  for (const Json* e : elements) {
    std::optional<std::string> address;
    if (e->is_string()) address = e->get<std::string>();
    else if (e->is_object()) address = first_text(*e, {"url", "link", "href"});
    if (!address) continue;
    auto link = store::classify_shop_link(*address);
    if (!link) continue;
    std::optional<std::string> label;
    if (e->is_object()) label = first_text(*e, {"label", "title"}).transform([](const std::string& s) { return clip_text(s, 24); });
    if (!label) label = fmt::format("Buy on {}", link->seller);
    if (out.size() >= 2) break;
    // Only one link can be held at this point, so comparing with the front is enough. The clean
    // address is compared, not the one as written.
    if (out.size() == 1 && out.front().link.clean_url == link->clean_url) continue;
    out.push_back({*label, *link});
  }
  return out;
}

// Runs on a finished card and fills what the item left open: an avatar, date or status already set
// is kept. For mail and file types, lines that are file names move to the file list.
void fit_card_to_type(std::string_view type, Card& card) {
  if (core::one_of(type, {"mail", "file", "files", "mail-file"})) {
    std::vector<std::string> kept;
    for (const std::string& line : card.lines) {
      const std::size_t dot = line.rfind('.');
      // "Budget.XLSX" counts as a file name. A dot in first place doesn't, and a sentence ending
      // in a full stop has an empty ending that isn't in the table.
      const bool names_file = dot != std::string::npos && dot != 0 &&
                              std::ranges::find(FILE_EXTENSIONS, core::ascii_lower(line.substr(dot + 1))) != FILE_EXTENSIONS.end();
      if (!names_file) {
        kept.push_back(line);
        continue;
      }
      // A line naming a file that is already listed leaves the lines without adding a second
      // entry.
      auto f = file_entry(line, std::nullopt);
      if (f && card.files.size() <= 5 &&
          std::ranges::none_of(card.files, [&](const CardFile& x) { return x.name == f->name; }))
        card.files.push_back(std::move(*f));
    }
    card.lines = std::move(kept);
  }
  if (core::one_of(type, {"person", "people", "contact"}) && !card.avatar) card.avatar = initials_of(card.title);
  if (core::one_of(type, {"event", "meeting", "calendar", "journal-day"}) && !card.date && card.subtitle)
    card.date = card_weekday_date(*card.subtitle);
  if (type == "mail-file" && !card.status && core::lower_text(card.title).find("draft saved") != std::string::npos)
    card.status = CardStatus{"Draft saved, not sent", "warn"};
  if (type == "mail-file-failed" && !card.status) card.status = CardStatus{"Not attached", "bad"};
}

// The picture comes back beside the card as a source, either the item's own image or the page it
// links to, with the image preferred. It stays at its default when neither is a usable https link.
std::optional<std::pair<Card, PictureSource>> card_fields(const Json& item) {
  const auto title = first_text(item, {"title", "name"});
  if (!title) return std::nullopt;
  Card card;
  card.title = clip_text(*title, 90);

  std::optional<std::string> link = first_text(item, {"url", "website", "link"});
  // Dropping the link here also takes away the website action, the picture taken from the link and
  // the site name, which all read this variable.
  if (link && !is_https_link(*link)) link.reset();
  PictureSource picture;
  if (auto own = first_text(item, {"image", "photo", "picture"}); own && is_https_link(*own)) picture = {PictureSource::Kind::own, *own};
  else if (link) picture = {PictureSource::Kind::link, *link};

  card.badges = text_list(item, {"price", "badge", "badges", "deal"}, 4, 24);
  // Added after the limit of four, so a former price can be a fifth badge.
  if (auto was = first_text(item, {"was"})) card.badges.push_back(fmt::format("was {}", clip_text(*was, 16)));
  card.lines = text_list(item, {"snippet", "snippets", "lines", "text", "note"}, 4, 140);
  card.meta = text_list(item, {"address", "hours", "when", "due", "meta"}, 4, 120);
  // The hours are already in meta as text. They are read again alone, and the first entry supplies
  // the open or closed state.
  if (auto hours = text_list(item, {"hours"}, 1, 120); !hours.empty()) card.hours = card_hours_state(hours.front());
  if (auto phone = first_text(item, {"phone"})) card.meta.push_back(clip_text(*phone, 30));

  if (const Json* checks = member(item, "checks"); checks && checks->is_array()) {
    for (const Json& e : *checks) {
      std::string text;
      bool done = false;
      if (e.is_string()) text = e.get<std::string>();
      else if (e.is_object()) {
        auto t = first_text(e, {"text", "title", "name"});
        if (!t) continue;
        text = *t;
        const Json* d = member(e, "done");
        // Only a real true ticks the line; the string "true" or the number 1 leaves it open.
        done = d && d->is_boolean() && d->get<bool>();
      } else continue;
      // Text that card_note_prefix recognises is a remark, not a task, so it joins the lines and
      // takes no checklist place. That matters for ticks, which find a line by its index in
      // checks.
      if (card_note_prefix(text)) {
        if (card.lines.size() <= 5) card.lines.push_back(clip_text(text, 140));
      } else if (card.checks.size() <= 19) {
        card.checks.push_back({clip_text(text, 120), done});
      }
    }
  }

  card.actions = card_actions(item, card.title, link);
  if (auto note = card_shop_note(card.actions)) card.meta.push_back(*note);
  // The price inside the first buy entry is a fallback, used only when no badge was found above.
  if (card.badges.empty()) {
    const Json* buy = member(item, "buy");
    const Json* entry = nullptr;
    if (buy && buy->is_object()) entry = buy;
    else if (buy && buy->is_array() && !buy->empty()) entry = &(*buy)[0];
    if (entry)
      if (auto price = first_text(*entry, {"price"})) card.badges.push_back(clip_text(*price, 24));
  }

  // Reviews and source belong to the rating and are ignored without one from 0 to 5.
  if (const Json* r = member(item, "rating"); r && r->is_number() && r->get<double>() >= 0 && r->get<double>() <= 5) {
    card.rating = r->get<double>();
    if (const Json* rv = member(item, "reviews"); rv && (rv->is_number_unsigned() || (rv->is_number_integer() && rv->get<std::int64_t>() >= 0)))
      card.reviews = rv->get<std::uint64_t>();
    if (auto s = first_text(item, {"source"})) card.source = clip_text(*s, 24);
  }
  if (auto body = card_body_text(item)) {
    card.body = body->text;
    card.body_label = body->label;
  }
  if (auto sub = first_text(item, {"subtitle", "category", "kind"})) card.subtitle = clip_text(*sub, 60);
  if (link) {
    if (auto url = core::parse_web_address(*link); url && !url->host.empty()) {
      std::string_view host = url->host;
      while (host.starts_with("www.")) host.remove_prefix(4);
      card.site = clip_text(host, 40);
    }
  }
  if (const Json* st = member(item, "status")) {
    std::optional<CardStatus> status;
    if (st->is_object()) {
      if (auto text = first_text(*st, {"text", "label"})) {
        std::string tone;
        if (auto t = first_text(*st, {"tone", "state"})) {
          tone = core::ascii_lower(*t);
          // An unknown tone is cleared, so the tone is then worked out from the status words as if
          // none had been given.
          if (!core::one_of(tone, {"good", "warn", "bad", "info"})) tone.clear();
        }
        status = CardStatus{*text, tone.empty() ? status_tone(*text) : tone};
      }
    } else if (st->is_string() && !core::trim_text(st->get_ref<const std::string&>()).empty()) {
      status = CardStatus{std::string(core::trim_text(st->get_ref<const std::string&>())), status_tone(st->get<std::string>())};
    }
    if (status) {
      status->text = clip_text(status->text, 32);
      card.status = std::move(status);
    }
  }
  // The first key with usable text wins. A null or an object under "figure" doesn't stop the
  // search, and "amount" is tried next.
  for (const char* key : {"figure", "amount", "total", "stat"}) {
    const Json* v = member(item, key);
    if (!v) continue;
    if (auto t = value_text(*v)) {
      card.figure = clip_text(*t, 24);
      break;
    }
  }
  if (card.figure)
    if (auto label = first_text(item, {"figure_label", "amount_label", "total_label", "stat_label"}))
      card.figure_label = clip_text(*label, 48);
  card.progress = progress_of(item);
  if (card.progress)
    if (auto label = first_text(item, {"progress_label"})) card.progress_label = clip_text(*label, 48);
  if (!card.progress_label) {
    const Json* step = member(item, "step");
    const Json* steps = member(item, "steps");
    // Non-negative whole numbers may be stored as signed or unsigned, so both pass. The check also
    // makes the unsigned reads below exact: step 2 and steps 5 give "2 of 5".
    auto whole = [](const Json* v) { return v && (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)); };
    if (whole(step) && whole(steps)) card.progress_label = fmt::format("{} of {}", step->get<std::uint64_t>(), steps->get<std::uint64_t>());
  }
  // Must come before read_facts, which looks at card.route to decide whether from and to are
  // facts.
  card.route = route_of(item);
  if (auto d = first_text(item, {"date", "day"})) card.date = card_date_tile(*d);
  card.avatar = avatar_of(item, card.title);
  read_facts(item, card);
  card.weather = weather_of(item);
  read_files(item, card);
  // Kept last, since read_pages may copy the whole card as its first page and a field set
  // afterwards would be missing there.
  if (const Json* pages = member(item, "pages"); pages && pages->is_array())
    read_pages(*pages, card, picture.kind == PictureSource::Kind::own);
  return std::pair{std::move(card), std::move(picture)};
}

}  // namespace tamlix::cards
