/*
 * Turns a morning review from JSON into a DigestCard, from there back into JSON, and into the
 * message the owner reads. Reading is strict about the type of each key it knows, but passes over
 * unknown keys and lets known ones be missing. The message has a greeting, a recap paragraph and
 * four bullet lines, each with wording of its own for when there is nothing to report.
 */
#include "curiosity/digest_card.hpp"

#include <fmt/format.h>

#include "calendar/news_records.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::curiosity {

using Json = nlohmann::ordered_json;

namespace {

std::string squeezed(std::string_view text) { return core::split_words(text); }

// One entry that is not text fails the whole list, so a caller never gets part of it. `key` serves
// only the error messages.
Result<std::vector<std::string>> string_list(const Json& v, const char* key) {
  if (!v.is_array()) return fail(fmt::format("`{}` is not a list", key));
  std::vector<std::string> out;
  for (const Json& e : v) {
    if (!e.is_string()) return fail(fmt::format("`{}` holds a value that is not text", key));
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

// A missing key leaves the field at its DigestCard default, and a key that matches no branch is
// ignored. Null counts as missing for the weather, the recap texts and the two optional counts;
// for the other known keys it is a wrong type.
Result<DigestCard> read_digest_card(const Json& v) {
  if (!v.is_object()) return fail("a morning review is a JSON object");
  DigestCard c;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    const Json& x = it.value();
    auto wrong = [&] { return fail(fmt::format("`{}` has the wrong type", k)); };
    if (k == "date") {
      if (!x.is_string()) return wrong();
      c.date = x.get<std::string>();
    } else if (k == "late_secs") {
      if (!x.is_number_integer()) return wrong();
      c.late_secs = x.get<std::int64_t>();
    } else if (k == "weather") {
      if (x.is_null()) continue;
      c.weather = calendar::read_weather_value(x);
      // A reading that can't be used refuses the whole card instead of dropping the weather
      // quietly.
      if (!c.weather) return fail("`weather` is not a whole weather reading");
    } else if (k == "recap_title" || k == "recap_lead") {
      if (x.is_null()) continue;
      if (!x.is_string()) return wrong();
      (k == "recap_title" ? c.recap_title : c.recap_lead) = x.get<std::string>();
    } else if (k == "recap_fresh") {
      if (!x.is_boolean()) return wrong();
      c.recap_fresh = x.get<bool>();
    } else if (k == "working" || k == "decisions" || k == "action_items") {
      auto list = TAMLIX_TRY(string_list(x, k.c_str()));
      (k == "working" ? c.working : k == "decisions" ? c.decisions : c.action_items) = std::move(list);
    } else if (k == "queue_open" || k == "decisions_count" || k == "action_items_count") {
      // queue_open has no absent state, so its null goes on to the type check and fails there.
      if (x.is_null() && k != "queue_open") continue;
      // Parsed non-negative numbers are stored as unsigned, but a value built in code from an int
      // is stored as signed, hence the second test. 3 passes in either form; -1 and 2.5 are
      // refused.
      if (!x.is_number_unsigned() && !(x.is_number_integer() && x.get<std::int64_t>() >= 0)) return wrong();
      const std::uint64_t n = x.get<std::uint64_t>();
      if (k == "queue_open") c.queue_open = n;
      else (k == "decisions_count" ? c.decisions_count : c.action_items_count) = n;
    }
  }
  return c;
}

Result<DigestCard> parse_digest_card(std::string_view text) {
  const Json value = TAMLIX_TRY(core::json::parse_text(core::trim_text(text)));
  return read_digest_card(value);
}

// Absent values are written in two ways: the recap texts as null, the weather and the two counts
// by leaving the key out. read_digest_card takes both as absent, so a card survives the round
// trip.
Result<Json> digest_card_value(const DigestCard& c) {
  Json out = Json::object();
  out["date"] = c.date;
  out["late_secs"] = c.late_secs;
  if (c.weather) out["weather"] = calendar::weather_value(*c.weather);
  out["recap_title"] = c.recap_title ? Json(*c.recap_title) : Json(nullptr);
  out["recap_lead"] = c.recap_lead ? Json(*c.recap_lead) : Json(nullptr);
  out["recap_fresh"] = c.recap_fresh;
  out["working"] = c.working;
  out["queue_open"] = c.queue_open;
  out["decisions"] = c.decisions;
  out["action_items"] = c.action_items;
  if (c.decisions_count) out["decisions_count"] = *c.decisions_count;
  if (c.action_items_count) out["action_items_count"] = *c.action_items_count;
  return out;
}

std::string shorten_text(std::string_view text, std::size_t n) { return calendar::clip_words(text, n); }

std::string digest_lead_clip(std::string_view text, std::size_t n) { return shorten_text(squeezed(text), n); }

// The lateness comes from the argument; the card's own late_secs is not looked at here.
std::string digest_text(const DigestCard& c, std::int64_t late_secs) {
  std::string out = c.weather ? fmt::format("morning. {}\n\nhere's the overview.", core::lower_text(calendar::weather_words(*c.weather)))
                              : std::string("morning. here's the overview.");
  // Strictly more than ten minutes: 600 adds nothing, 601 adds the note.
  if (late_secs > 600) out += " (a little late: the computer wasn't awake at the time.)";
  out += "\n\n";
  // Without a title the other recap fields are ignored. An old recap is named by its title alone,
  // and the lead appears only with a fresh one.
  if (!c.recap_title) out += "no recap yet.";
  else if (!c.recap_fresh) out += fmt::format("no fresh recap this morning; the last one was **{}**.", digest_lead_clip(*c.recap_title, 120));
  else {
    out += fmt::format("**{}**", digest_lead_clip(*c.recap_title, 160));
    if (c.recap_lead) out += fmt::format("\n\n{}", shorten_text(*c.recap_lead, 420));
  }
  out += "\n\n";
  std::string working;
  if (c.working.empty()) {
    working = "nothing running right now";
  } else {
    const std::size_t shown = std::min<std::size_t>(4, c.working.size());
    std::string names;
    // Names at most four and ends with the full number: one entry gives "a (1)", three give "a, b
    // and c (3)", six give "a, b, c, d, and 2 more (6)".
    if (c.working.size() > 4) {
      for (std::size_t i = 0; i < 4; ++i) names += (i ? ", " : "") + c.working[i];
      names = fmt::format("{}, and {} more", names, c.working.size() - 4);
    } else if (shown == 1) {
      names = c.working[0];
    } else {
      // Stops one short of the end, as the last name is joined with "and" below. At least two
      // names are left here, so there is always one before it.
      for (std::size_t i = 0; i + 1 < shown; ++i) names += (i ? ", " : "") + c.working[i];
      names = fmt::format("{} and {}", names, c.working[shown - 1]);
    }
    working = fmt::format("{} ({})", names, c.working.size());
  }
  out += fmt::format("- **working on:** {}\n", working);
  out += fmt::format("- **queue:** {}\n", c.queue_open == 0 ? std::string("empty") : fmt::format("{} waiting", c.queue_open));
  // The list may hold fewer entries than are waiting, so decisions_count wins when it is set: a
  // count of 7 with three entries listed reads "7 waiting on you". Without it the list's size is
  // used. The action items below work the same way.
  if (c.decisions.empty()) out += "- **decisions:** none waiting on you\n";
  else
    out += fmt::format("- **decisions:** {} waiting on you. first up: {}\n", c.decisions_count.value_or(c.decisions.size()),
                       digest_lead_clip(c.decisions.front(), 140));
  // The last bullet has no line break after it; a line added below must bring its own.
  if (c.action_items.empty()) out += "- **action items:** none open";
  else
    out += fmt::format("- **action items:** {} open, starting with {}", c.action_items_count.value_or(c.action_items.size()),
                       digest_lead_clip(c.action_items.front(), 120));
  return out;
}

}  // namespace tamlix::curiosity
