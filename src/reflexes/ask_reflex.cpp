/*
 * Answers short questions about the calendar and the weather, and adds action items, without a
 * longer turn. ask_kind_of sorts the message into an AskKind by comparing its words with the
 * phrase tables; ask_reflex then reads the calendar or the cached weather, or appends to the list
 * under hq. Wording outside the tables, or data that is missing or stale, gives no answer rather
 * than a partial one. ask_reflex_ready does the same sorting without answering or adding anything.
 * Both take the current time once and hand it down.
 */
#include "reflexes/ask_reflex.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <array>
#include <utility>

#include "app_runtime/calendar_context.hpp"
#include "calendar/calendar.hpp"
#include "calendar/time_words.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "lists/due.hpp"
#include "lists/todo.hpp"
#include "reflexes/words.hpp"

namespace tamlix::reflexes {

namespace fs = std::filesystem;
using Json = core::json::Json;
using Words = std::vector<std::string>;

namespace {

constexpr std::size_t kMaxMessageChars = 160;
constexpr std::size_t kMaxWords = 18;
constexpr std::size_t kMaxTailWords = 5;
constexpr std::size_t kMaxItemWords = 14;
// These two cap the cards alone; the sentence above the cards still counts everything.
constexpr std::size_t kEventCards = 40;
constexpr std::size_t kDueCards = 20;
constexpr std::size_t kCardText = 120;
// A cached reading may be up to two hours old. It may also lie up to five minutes ahead of now,
// which leaves room for a clock that was set back.
constexpr std::int64_t kFreshWeather = 7200;
constexpr std::int64_t kWeatherAhead = 300;
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kNoon = 43'200;

constexpr std::array kLeadingFillers = {"hey",  "hi",    "ok",       "okay", "so",    "um",  "uh",    "yo",
                                        "dovrin", "dovran", "please", "quick", "question", "can", "could", "would",
                                        "you",  "tell",  "me",       "let",  "know",  "and", "also",  "just"};
constexpr std::array kTrailingFillers = {"dovrin", "dovran", "please", "thanks", "thank", "you", "for", "me"};

struct Phrase {
  std::string_view words;
  bool flag;
};

// The flag says whether the phrase alone asks about today.
constexpr std::array<Phrase, 28> kCalendarPhrases = {{
    {"whats on my calendar", true},          {"what is on my calendar", true},
    {"whats on the calendar", true},         {"what is on the calendar", true},
    {"whats in my calendar", true},          {"whats on my schedule", true},
    {"what is on my schedule", true},        {"whats my schedule", true},
    {"what is my schedule", true},           {"whats my schedule look like", true},
    {"what does my schedule look like", true}, {"whats on my agenda", true},
    {"whats my agenda", true},               {"what is my agenda", true},
    {"show me my calendar", true},           {"show my calendar", true},
    {"check my calendar", true},             {"my calendar", true},
    {"my schedule", true},                   {"calendar", true},
    {"what meetings do i have", true},       {"what meetings have i got", true},
    {"do i have any meetings", true},        {"any meetings", true},
    {"what do i have", false},               {"what do i have going on", false},
    {"what have i got", false},              {"what have i got going on", false},
}};

// Tails are compared with "on" and "for" already taken out, so "for the rest of the week" meets
// the last entry here.
constexpr std::array kWeekTails = {"week", "the week", "this week", "rest of the week", "the rest of the week"};
constexpr std::array kTodayTails = {"today", "tonight", "this morning", "this afternoon", "this evening"};
constexpr std::array kTomorrowTails = {"tomorrow", "tomorrow night", "tomorrow morning", "tomorrow afternoon"};
constexpr std::array kWeekendTails = {"weekend", "the weekend", "this weekend"};
// The position is the weekday number, Sunday being 0, and calendar_tail counts with it, so the
// order must stay.
constexpr std::array kWeekdays = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

constexpr std::array kTodayPhrases = {"hows my day look",        "whats my day like",     "how does today look",
                                      "how does my day look",    "whats today look like", "whats my day look like",
                                      "what does today look like", "what does my day look like"};
constexpr std::array kWeekPhrases = {"whats my week like", "how does my week look", "whats my week look like",
                                     "what does my week look like"};
constexpr std::array kTomorrowPhrases = {"whats tomorrow like", "how does tomorrow look", "whats tomorrow look like",
                                         "what does tomorrow look like"};

// The flag says whether he asked about rain.
constexpr std::array<Phrase, 25> kWeatherPhrases = {{
    {"whats the weather", false},       {"what is the weather", false},      {"whats the weather like", false},
    {"what is the weather like", false}, {"whats the weather looking like", false}, {"hows the weather", false},
    {"how is the weather", false},      {"hows the weather looking", false}, {"weather", false},
    {"weather check", false},           {"the weather", false},              {"whats the temperature", false},
    {"what is the temperature", false}, {"whats the temp", false},           {"hows it outside", false},
    {"how is it outside", false},       {"whats it like outside", false},    {"what is it like outside", false},
    {"will it rain", true},             {"is it going to rain", true},       {"is it gonna rain", true},
    {"is rain in the forecast", true},  {"any rain", true},                  {"chance of rain", true},
    {"whats the chance of rain", true},
}};
// Only these may follow a weather phrase; "tomorrow" isn't one, so "the weather tomorrow" is not
// answered here.
constexpr std::array kWeatherWords = {"today", "now",  "right",   "outside",   "out",       "here",
                                      "this",  "morning", "afternoon", "currently", "like"};

constexpr std::array kTodoPhrases = {"action items", "action item list", "action items list", "todo", "todos",
                                     "todo list",    "to do list",       "to dos",            "to do"};
// Only the first word of an item is held against these, so "email sam about it" still passes.
constexpr std::array kQuestionWords = {"why", "what", "how", "who", "where", "which", "whether", "if",
                                       "about", "that", "of", "me", "you", "it", "this"};
// One of these anywhere in an item turns it away, as action_item_reply hands on nothing but the
// text: "remind me to call sam at noon" isn't taken. Small words count too, so "remind me to put
// milk in the fridge" isn't either.
constexpr std::array kTimeWords = {
    "in",      "at",       "on",       "by",      "tomorrow", "tonight", "today",     "later",   "minute",
    "minutes", "min",      "mins",     "hour",    "hours",    "oclock",  "am",        "pm",      "noon",
    "midnight", "morning", "afternoon", "evening", "next",    "every",   "when",      "before",  "after",
    "until",   "week",     "weekend",  "month",   "monday",   "tuesday", "wednesday", "thursday", "friday",
    "saturday", "sunday",  "daily",    "weekly",  "soon",     "again"};

Words split_words(std::string_view text) { return blank_words(core::words_of(text)); }

bool starts_with_words(const Words& words, const Words& phrase) {
  return phrase.size() <= words.size() && std::equal(phrase.begin(), phrase.end(), words.begin());
}

AskKind calendar(unsigned day, unsigned days, std::string label) {
  return AskKind{AskKind::Calendar{day, days, std::move(label)}};
}

std::optional<AskKind> calendar_tail(const Words& tail_words, int weekday) {
  Words kept;
  for (const std::string& w : tail_words)
    if (w != "on" && w != "for") kept.push_back(w);
  if (kept.empty() || kept.size() > kMaxTailWords) return std::nullopt;
  const std::string tail = join_words(kept);
  if (listed(kWeekTails, tail)) return calendar(0, 7, "this week");
  if (listed(kTodayTails, tail)) return calendar(0, 1, "today");
  if (listed(kTomorrowTails, tail)) return calendar(1, 1, "tomorrow");
  // On Sunday just today is left of the weekend. Otherwise the start is the coming Saturday:
  // Monday (1) gives (13 - 1) % 7 = 5 days ahead, and Saturday (6) gives 7 % 7 = 0, which is
  // today.
  if (listed(kWeekendTails, tail))
    return weekday == 0 ? calendar(0, 1, "this weekend")
                        : calendar(static_cast<unsigned>((13 - weekday) % 7), 2, "this weekend");
  const std::string_view name = kept.size() == 2 && kept[0] == "this" ? std::string_view(kept[1])
                                : kept.size() == 1                    ? std::string_view(kept[0])
                                                                      : std::string_view();
  for (int i = 0; i < 7; ++i)
    if (name == kWeekdays[static_cast<std::size_t>(i)]) {
      std::string label(name);
      // calendar_sentence tells a weekday from "today" by this capital letter and puts "on" before
      // it.
      label[0] = static_cast<char>(label[0] - 'a' + 'A');
      // The remainder keeps its sign in C++, so 7 is added before the second one: Monday asked for
      // on Wednesday is 1 - 3 = -2, which becomes 5 days ahead. Today's own name gives 0, so it
      // means today and not next week.
      return calendar(static_cast<unsigned>(((i - weekday) % 7 + 7) % 7), 1, std::move(label));
    }
  return std::nullopt;
}

// A phrase that fits but leaves an unknown tail doesn't end the search, since a longer phrase may
// fit too. "what do i have going on tomorrow" first leaves "going tomorrow" after "what do i
// have", which fails, and then matches "what do i have going on" with "tomorrow".
std::optional<AskKind> calendar_ask(const Words& words, int weekday) {
  for (const Phrase& p : kCalendarPhrases) {
    const Words phrase = blank_words(p.words);
    if (!starts_with_words(words, phrase)) continue;
    if (words.size() == phrase.size()) {
      // Without the flag the phrase needs a tail: a bare "what do i have" names no time.
      if (p.flag) return calendar(0, 1, "today");
      continue;
    }
    if (auto kind = calendar_tail(Words(words.begin() + static_cast<std::ptrdiff_t>(phrase.size()), words.end()), weekday))
      return kind;
  }
  const std::string whole = join_words(words);
  if (listed(kTodayPhrases, whole)) return calendar(0, 1, "today");
  if (listed(kWeekPhrases, whole)) return calendar(0, 7, "this week");
  if (listed(kTomorrowPhrases, whole)) return calendar(1, 1, "tomorrow");
  return std::nullopt;
}

std::optional<AskKind> weather_ask(const Words& words) {
  for (const Phrase& p : kWeatherPhrases) {
    const Words phrase = blank_words(p.words);
    if (!starts_with_words(words, phrase)) continue;
    if (std::all_of(words.begin() + static_cast<std::ptrdiff_t>(phrase.size()), words.end(),
                    [](const std::string& w) { return listed(kWeatherWords, w); }))
      return AskKind{AskKind::Weather{p.flag}};
  }
  return std::nullopt;
}

std::optional<AskKind> action_item_ask(std::string_view message, const Words& words) {
  Words item;
  if (words.size() >= 4 && words[0] == "remind" && words[1] == "me" && words[2] == "to") {
    item.assign(words.begin() + 3, words.end());
  } else if (words.size() >= 5 && (words[0] == "add" || words[0] == "put")) {
    const auto at = todo_target_at(words, 2);
    if (!at) return std::nullopt;
    item.assign(words.begin() + 1, words.begin() + static_cast<std::ptrdiff_t>(*at));
  } else {
    return std::nullopt;
  }
  // Used here as a test only; the joined words it returns are let go, and action_item_text takes
  // the wording from the message as typed.
  if (!action_item_words(item)) return std::nullopt;
  return AskKind{AskKind::ActionItem{action_item_text(message, item)}};
}

bool is_dir(const fs::path& p) {
  if (p.empty()) return false;
  auto st = core::sys::stat(p, true);
  return st && S_ISDIR(st->st_mode);
}

std::string text_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Each bound belongs to the lower band: 10 is still "doesn't look like it", 39 "probably not" and
// 69 "maybe".
std::string rain_likelihood(std::int64_t chance) {
  if (chance <= 10) return "doesn't look like it";
  if (chance <= 39) return "probably not";
  if (chance <= 69) return "maybe";
  return "likely";
}

std::string weather_reply(const calendar::WeatherReading& reading, bool rain) {
  const std::string words = calendar::weather_words(reading);
  if (rain && reading.precip_probability)
    return fmt::format("{}: {}% chance of rain today. {}", rain_likelihood(*reading.precip_probability),
                       *reading.precip_probability, words);
  return words;
}

std::optional<ReflexAnswer> action_item_reply(const fs::path& hq, const std::string& text) {
  if (!is_dir(hq)) return std::nullopt;
  auto item = lists::append_action_item(hq, text, std::nullopt, std::nullopt);
  // A failed append still returns an answer, which carries the error; only a missing hq folder
  // returns none.
  if (!item) return ReflexAnswer{fmt::format("that didn't go on your Action Items: {}.", item.error()), {}};
  std::vector<std::string> ids;
  if (item->id) ids.push_back(*item->id);
  core::emit_todo_changed("add", ids);
  std::string_view stored = item->text;
  while (stored.ends_with('.')) stored.remove_suffix(1);
  return ReflexAnswer{fmt::format("added to your Action Items: {}.", stored), std::move(ids)};
}

bool calendar_at_hand(const fs::path& data_dir) {
  return app_runtime::installed_calendar_app(data_dir).has_value() &&
         calendar::calendar_access_words(data_dir).state == "allowed";
}

Json event_card(const calendar::CalendarEvent& e) {
  std::string when = calendar::event_time_range(e.start, e.end, e.all_day);
  if (const auto comma = when.find(", "); comma != std::string::npos) when.replace(comma, 2, " · ");
  Json card = {{"title", core::first_chars(e.title, kCardText)}, {"subtitle", when}, {"badges", Json::array({e.calendar})}};
  if (e.location) {
    const std::string_view place = core::trim_text(*e.location);
    if (!place.empty()) {
      // A comma together with a digit is taken for a street address: "12 Elm Street, Springfield"
      // goes under address, "Room 4" under meta. A blank location adds neither.
      const bool address = place.find(',') != std::string_view::npos &&
                           std::any_of(place.begin(), place.end(), [](char c) { return c >= '0' && c <= '9'; });
      card[address ? "address" : "meta"] = core::first_chars(place, kCardText);
    }
  }
  if (e.join) {
    card["url"] = *e.join;
    card["url_label"] = "Join";
  }
  return card;
}

Json due_card(const lists::DueItem& item) {
  std::string day = item.date;
  if (const auto number = lists::parse_ymd_day(item.date)) {
    // Noon of that day in local time, as Unix seconds: day 1 with an offset of 3600 gives 86400 +
    // 43200 - 3600 = 126000. Noon lies hours from either midnight, so a clock change that day
    // doesn't shift the date shown. A date that doesn't parse is shown as stored.
    const std::int64_t midday = *number * kDay + kNoon;
    day = calendar::short_day_month(midday - core::local_utc_offset(midday));
  }
  return Json{{"title", core::first_chars(item.title, kCardText)},
              {"subtitle", fmt::format("{} · to-do", day)},
              {"badges", Json::array({"Action item"})}};
}

std::string calendar_sentence(std::size_t events, std::size_t due, const std::string& label) {
  // Weekday labels start with a capital and get "on", as in "2 things on Friday, and 1 to-do
  // due."; "today" and "this week" stand as they are.
  const std::string span = !label.empty() && label[0] >= 'A' && label[0] <= 'Z' ? "on " + label : label;
  const auto s = [](std::size_t n) { return n == 1 ? "" : "s"; };
  if (events == 0 && due == 0) return fmt::format("nothing on your calendars {}.", span);
  if (events == 0) return fmt::format("nothing on your calendars {}; {} to-do{} due.", span, due, s(due));
  if (due == 0) return events == 1 ? fmt::format("one thing {}.", span) : fmt::format("{} things {}.", events, span);
  return fmt::format("{} thing{} {}, and {} to-do{} due.", events, s(events), span, due, s(due));
}

std::optional<ReflexAnswer> calendar_reply(const fs::path& data_dir, const fs::path& hq, const AskKind::Calendar& ask,
                                           std::int64_t now, std::int64_t midnight) {
  if (!calendar_at_hand(data_dir)) return std::nullopt;
  // Stepping to noon and back to midnight keeps whole local days across clock changes.
  const std::int64_t start = calendar::local_day_start(midnight + ask.day * kDay + kNoon).start;
  // The end is the start of the day after the last one: a weekend asked for on Monday has day 5
  // and days 2, so it ends where day 7 begins.
  const std::int64_t end = calendar::local_day_start(midnight + (ask.day + ask.days) * kDay + kNoon).start;
  // With a calendar that didn't answer, no quick count is the whole truth: her turn says which.
  auto read = calendar::calendar_read(data_dir, start, end);
  if (!read || !read->unread.empty()) return std::nullopt;
  const std::vector<calendar::CalendarEvent>* events = &read->events;
  const std::int64_t today = lists::local_day_number(now);
  // Here the last day itself is passed, hence the minus 1: a week runs from today to today + 6.
  // With an empty hq there are no to-dos to add, and the calendar is answered alone.
  const std::vector<lists::DueItem> due =
      hq.empty() ? std::vector<lists::DueItem>()
                 : lists::due_items_today(hq, today + ask.day, today + ask.day + ask.days - 1, now);
  // Counted from the full lists before the cards are cut, so 45 events read as 45 above 40 cards.
  const std::string sentence = calendar_sentence(events->size(), due.size(), ask.label);
  if (events->empty() && due.empty()) return ReflexAnswer{sentence, {}};
  Json items = Json::array();
  for (std::size_t i = 0; i < events->size() && i < kEventCards; ++i) items.push_back(event_card((*events)[i]));
  for (std::size_t i = 0; i < due.size() && i < kDueCards; ++i) items.push_back(due_card(due[i]));
  return ReflexAnswer{
      fmt::format("{}\n\n```card event\n{}\n```", sentence, core::json::write_compact(Json{{"items", std::move(items)}})), {}};
}

}  // namespace

std::optional<AskKind> ask_kind_of(std::string_view message, int weekday) {
  if (message.find_first_of("\r\n") != std::string_view::npos || core::char_count(message) > kMaxMessageChars)
    return std::nullopt;
  Words words = split_words(message);
  // Fillers are dropped at the two ends only, so one in the middle still breaks a phrase. A
  // message of nothing but fillers ends up empty and is no ask.
  std::size_t from = 0;
  while (from < words.size() && listed(kLeadingFillers, words[from])) ++from;
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(from));
  while (!words.empty() && listed(kTrailingFillers, words.back())) words.pop_back();
  if (words.empty() || words.size() > kMaxWords) return std::nullopt;
  if (auto kind = calendar_ask(words, weekday)) return kind;
  if (auto kind = weather_ask(words)) return kind;
  return action_item_ask(message, words);
}

std::string ask_kind_text(const AskKind& ask) {
  if (const auto* c = std::get_if<AskKind::Calendar>(&ask.kind))
    return fmt::format("Calendar {{ day: {}, days: {}, label: {} }}", c->day, c->days, text_quoted(c->label));
  if (const auto* w = std::get_if<AskKind::Weather>(&ask.kind)) return fmt::format("Weather {{ rain: {} }}", w->rain);
  return fmt::format("ActionItem {{ text: {} }}", text_quoted(std::get<AskKind::ActionItem>(ask.kind).text));
}

std::optional<calendar::WeatherReading> fresh_weather_reading(const fs::path& data_dir, std::int64_t now) {
  auto reading = calendar::read_weather_cache(data_dir);
  if (!reading) return std::nullopt;
  if (now - reading->fetched_unix > kFreshWeather || now < reading->fetched_unix - kWeatherAhead) return std::nullopt;
  return reading;
}

std::optional<std::string> action_item_words(const Words& words) {
  if (words.empty() || words.size() > kMaxItemWords || listed(kQuestionWords, words.front())) return std::nullopt;
  if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return listed(kTimeWords, w); }))
    return std::nullopt;
  return join_words(words);
}

std::optional<std::size_t> todo_target_at(const Words& words, std::size_t first) {
  for (std::size_t i = first; i < words.size(); ++i) {
    if (words[i] != "to" && words[i] != "on") continue;
    std::size_t j = i + 1;
    while (j < words.size() && (words[j] == "my" || words[j] == "the" || words[j] == "our")) ++j;
    if (j < words.size() && listed(kTodoPhrases, join_words(words, j))) return i;
  }
  return std::nullopt;
}

std::string action_item_text(std::string_view message, const Words& item_words) {
  const Words tokens = space_words(message);
  std::string text;
  for (std::size_t start = 0; start < tokens.size() && text.empty(); ++start) {
    std::vector<std::size_t> taken;
    // Tokens with no word in them, such as a lone dash, are stepped over and left out of the text.
    for (std::size_t k = start; k < tokens.size() && taken.size() < item_words.size(); ++k)
      if (!core::words_of(tokens[k]).empty()) taken.push_back(k);
    if (taken.size() != item_words.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < taken.size() && same; ++i) same = core::words_of(tokens[taken[i]]) == item_words[i];
    if (!same) continue;
    Words typed;
    for (std::size_t k : taken) typed.push_back(tokens[k]);
    text = join_words(typed);
  }
  // A token that yields several words never equals a single item word, so such an item falls back
  // to the plain words.
  if (text.empty()) text = join_words(item_words);
  while (!text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == ',' || text.back() == ';'))
    text.pop_back();
  if (text.empty()) return text;
  // The first character may take several bytes, so its whole length is found before it is put in
  // upper case.
  std::size_t end = 0;
  core::next_utf8_char(text, end);
  return core::upper_text(std::string_view(text).substr(0, end)) + text.substr(end);
}

std::optional<ReflexAnswer> ask_reflex(const fs::path& data_dir, const fs::path& hq, std::string_view message) {
  // Read once, so the weekday, the start of the day and the age of the weather belong to the same
  // moment, even around midnight.
  const std::int64_t now = core::unix_now_secs();
  const calendar::LocalDay today = calendar::local_day_start(now);
  const auto ask = ask_kind_of(message, today.weekday);
  if (!ask) return std::nullopt;
  core::debug_linef("ask reflex: {}", ask_kind_text(*ask));
  if (const auto* w = std::get_if<AskKind::Weather>(&ask->kind)) {
    const auto reading = fresh_weather_reading(data_dir, now);
    if (!reading) return std::nullopt;
    return ReflexAnswer{weather_reply(*reading, w->rain), {}};
  }
  if (const auto* item = std::get_if<AskKind::ActionItem>(&ask->kind)) return action_item_reply(hq, item->text);
  return calendar_reply(data_dir, hq, std::get<AskKind::Calendar>(ask->kind), now, today.start);
}

// Sorts the message just as ask_reflex does, without adding the item or reading events. For a
// calendar question true is therefore no promise: ask_reflex still returns none when the read
// fails or a calendar stays unread.
bool ask_reflex_ready(const fs::path& data_dir, const fs::path& hq, std::string_view message) {
  const std::int64_t now = core::unix_now_secs();
  const auto ask = ask_kind_of(message, calendar::local_day_start(now).weekday);
  if (!ask) return false;
  if (std::holds_alternative<AskKind::Weather>(ask->kind)) return fresh_weather_reading(data_dir, now).has_value();
  if (std::holds_alternative<AskKind::ActionItem>(ask->kind)) return is_dir(hq);
  return calendar_at_hand(data_dir);
}

}  // namespace tamlix::reflexes
