/*
 * Reads a short message as a request to set, check or cancel a timer, and words timers and times
 * for replies. The message is split, leading filler is skipped, and the first word mostly picks
 * the branch: cancel is tried first, then set, then check. A set needs a moment, which comes from
 * a length ("10 minutes"), a clock time or a weekday; the words that gave the moment are marked,
 * and the label is taken from the rest. Scanners return half-open word ranges or nothing, so a
 * failed reading lets the next one try. Lengths saturate instead of overflowing.
 */
#include "timers/timer_words.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::timers {

namespace {

constexpr std::array<std::string_view, 7> timer_word_table = {"timer", "timers", "alarm", "alarms",
                                                         "remind", "reminder", "reminders"};
// Openers that let a message be tried as a set. Loose ones such as "a", "half" and "in" do no harm
// on their own, because parse_when must still find a time.
constexpr std::array<std::string_view, 16> set_verbs = {"set", "start", "make", "put", "create", "add",
                                                        "timer", "remind", "reminder", "give", "new", "a",
                                                        "an", "half", "alarm", "in"};
constexpr std::array<std::string_view, 12> cancel_verbs = {"cancel", "delete", "remove", "forget",
                                                           "end",    "stop",   "kill",   "drop",
                                                           "clear",  "scrap",  "dismiss", "nevermind"};
constexpr std::array<std::string_view, 4> all_words = {"all", "both", "every", "everything"};
// "timer" is here as well as in set_verbs: "timer for pasta" holds no time, so the set reading
// gives nothing and the message becomes a check for "pasta".
constexpr std::array<std::string_view, 18> check_words = {"do",   "my",    "is",   "how",   "any",    "are",
                                                          "what", "list",  "show", "when",  "time",   "whats",
                                                          "which", "check", "timer", "timers", "status", "reminders"};
// Any one of these words blocks the set and check readings, as the message is then likely about
// the feature itself: "is the timer working" yields no request. Cancels are decided earlier and
// are not affected.
constexpr std::array<std::string_view, 31> feature_talk = {
    "why",    "work",   "works", "working", "worked", "still", "feature", "bug",  "broken", "fix",  "didnt",
    "doesnt", "dont",   "not",   "never",   "should", "did",   "go",      "went", "goes",   "ring", "rang",
    "build",  "code",   "app",   "support", "supported", "old", "used",   "like", "if"};
constexpr std::array<std::string_view, 14> clean_fillers = {"the", "my",    "a",  "an",   "me",     "please", "thanks",
                                                            "thank", "you", "ok", "okay", "dovrin", "now",    "from"};
constexpr std::array<std::string_view, 5> cancel_prefixes = {"to ", "about ", "for ", "called ", "named "};
constexpr std::array<std::string_view, 42> check_drop = {
    "a",     "i",     "is",    "on",    "my",     "do",    "me",    "of",     "an",      "it",     "go",
    "how",   "are",   "the",   "any",   "set",    "for",   "til",   "now",    "off",     "long",   "much",
    "time",  "left",  "what",  "have",  "list",   "show",  "when",  "will",   "till",    "does",   "whats",
    "which", "check", "there", "until", "status", "active", "running", "current", "remaining"};
constexpr std::array<std::string_view, 4> label_markers = {"called", "named", "labeled", "labelled"};
// Starts at Thursday because day 0, 1970-01-01, was one; day_words indexes it with the day number
// modulo 7.
constexpr std::array<std::string_view, 7> day_names = {"thu", "fri", "sat", "sun", "mon", "tue", "wed"};

struct WordValue {
  std::string_view word;
  int value;
};
// "a" and "an" count as 1 so that "an hour" reads as a length; number_at has to keep them from
// joining a ten.
constexpr std::array<WordValue, 23> number_values = {{
    {"a", 1},         {"an", 1},        {"one", 1},       {"two", 2},       {"couple", 2},    {"three", 3},
    {"four", 4},      {"five", 5},      {"six", 6},       {"seven", 7},     {"eight", 8},     {"nine", 9},
    {"ten", 10},      {"eleven", 11},   {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15},
    {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}, {"zero", 0},
}};
// Seventy and eighty are read like the other tens.
constexpr std::array<WordValue, 8> tens_values = {{
    {"twenty", 20}, {"thirty", 30}, {"forty", 40}, {"fifty", 50},
    {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90},
}};
// The full names come first.
constexpr std::array<WordValue, 17> weekday_values = {{
    {"monday", 0}, {"tuesday", 1}, {"wednesday", 2}, {"thursday", 3}, {"friday", 4}, {"saturday", 5},
    {"sunday", 6}, {"mon", 0},     {"tue", 1},       {"tues", 1},     {"wed", 2},    {"thu", 3},
    {"thur", 3},   {"thurs", 3},   {"fri", 4},       {"sat", 5},      {"sun", 6},
}};

template <std::size_t N>
std::optional<int> value_of(const std::array<WordValue, N>& table, std::string_view word) {
  for (const auto& [w, v] : table)
    if (w == word) return v;
  return std::nullopt;
}

std::optional<int> weekday_of(std::string_view word) { return value_of(weekday_values, word); }

bool full_weekday_name(std::string_view word) {
  // Relies on the first seven table rows being the full names; reordering the table would break
  // this.
  return std::any_of(weekday_values.begin(), weekday_values.begin() + 7, [&](const WordValue& v) { return v.word == word; });
}

// Past the end this gives an empty view, which lets callers look ahead without bounds checks; the
// splitter emits no empty words, so the two cannot be confused. The view points into words and
// must not outlive it.
std::string_view word_at(const Words& words, std::size_t at) {
  return at < words.size() ? std::string_view(words[at]) : std::string_view();
}

bool any_word(const Words& words, std::initializer_list<std::string_view> wanted) {
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& w) { return std::find(wanted.begin(), wanted.end(), w) != wanted.end(); });
}

std::optional<double> plain_number(std::string_view word) {
  double v = 0;
  if (word.empty()) return std::nullopt;
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // The whole word must be used up, so "5pm" is no plain number. from_chars also accepts "inf" and
  // "nan", which the finite test turns away.
  if (ec != std::errc() || ptr != word.data() + word.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

// round(value × unit), half away from zero, saturating; NaN counts 0.
std::int64_t scaled_secs(double value, std::int64_t unit) {
  const double product = std::round(value * static_cast<double>(unit));
  if (std::isnan(product)) return 0;
  // The bound is 2^63, one above the largest int64; casting a double at or beyond it would be
  // undefined, so it is clamped first. 1.5 hours gives 5400 and passes straight through.
  if (product >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (product <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(product);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Overflow needs both operands to have the same sign, so the sign of b tells which limit was
  // crossed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// A clock time and the words it covers, from start up to but not including end. When fixed is
// false the hour may mean morning or evening, and the caller has to choose.
struct ClockPhrase {
  std::size_t start = 0;
  std::size_t end = 0;  // past its last word
  int hour = 0;
  int minute = 0;
  bool fixed = false;
};

std::optional<int> digits_value(std::string_view text) {
  // Nine digits at most, so the value stays below 10^9 and fits in an int.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (!core::is_ascii_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<ClockPhrase> clock_at(const Words& words, std::size_t i) {
  const std::string_view word = words[i];
  ClockPhrase c;
  const std::string_view before = i > 0 ? std::string_view(words[i - 1]) : std::string_view();
  const bool led = before == "at" || before == "by";
  // A leading "at" or "by" belongs to the phrase, so it is marked as used and does not end up in
  // the label.
  c.start = led ? i - 1 : i;
  if (word == "midnight" || word == "noon" || word == "midday") {
    c.hour = word == "midnight" ? 0 : 12;
    c.fixed = true;
    c.end = i + 1;
    return c;
  }
  const auto letter = std::find_if(word.begin(), word.end(), [](char ch) { return core::is_ascii_alpha(ch); });
  // Cuts at the first letter: "7:30pm" becomes "7:30" and "pm", and "7" leaves an empty suffix.
  const std::string_view numeric = word.substr(0, static_cast<std::size_t>(letter - word.begin()));
  std::string_view suffix = word.substr(numeric.size());
  if (numeric.empty() || !std::all_of(numeric.begin(), numeric.end(), [](char ch) { return core::is_ascii_digit(ch) || ch == ':'; }))
    return std::nullopt;
  const bool has_colon = numeric.find(':') != std::string_view::npos;
  std::optional<int> hour;
  std::optional<int> minute;
  if (has_colon) {
    // The colon must stand third from the end, so minutes take two digits: "7:30" passes and "7:5"
    // does not. For ":30" the hour part is empty and digits_value refuses it.
    if (numeric.size() < 3 || numeric[numeric.size() - 3] != ':') return std::nullopt;
    hour = digits_value(numeric.substr(0, numeric.size() - 3));
    minute = digits_value(numeric.substr(numeric.size() - 2));
  } else {
    hour = digits_value(numeric);
    minute = 0;
  }
  if (!hour || !minute) return std::nullopt;
  c.end = i + 1;
  // Accepts "7 pm" in two words as well; end then moves past both.
  if (suffix.empty() && (word_at(words, i + 1) == "am" || word_at(words, i + 1) == "pm")) {
    suffix = words[i + 1];
    c.end = i + 2;
  }
  // "o'clock" has lost its apostrophe in the split.
  if (word_at(words, c.end) == "oclock") ++c.end;
  if (!suffix.empty()) {
    // Also turns away lengths such as "10min", whose suffix is neither am nor pm, and hours
    // outside 1 to 12 such as "13pm".
    if ((suffix != "am" && suffix != "pm") || *minute > 59 || *hour < 1 || *hour > 12) return std::nullopt;
    // Twelve is the odd one out: 12am is 0 and 12pm stays 12, while 7pm becomes 19.
    c.hour = suffix == "am" ? (*hour == 12 ? 0 : *hour) : (*hour == 12 ? 12 : *hour + 12);
    c.minute = *minute;
    c.fixed = true;
    return c;
  }
  // A bare number is a time only after "at" or "by"; otherwise the 10 of "10 minutes" would be
  // taken for ten o'clock.
  if (!led && !has_colon) return std::nullopt;
  if (*hour > 23 || *minute > 59) return std::nullopt;
  c.hour = *hour;
  c.minute = *minute;
  // 0 and 13 to 23 can mean only one half of the day; 1 to 12 stay open.
  c.fixed = *hour > 12 || *hour == 0;
  return c;
}

std::optional<ClockPhrase> find_clock(const Words& words) {
  for (std::size_t i = 0; i < words.size(); ++i)
    if (auto c = clock_at(words, i)) return c;
  return std::nullopt;
}

// One number with its unit: its seconds, half of the unit for a following "and a half", and the
// index past its last word.
struct Piece {
  std::int64_t secs = 0;
  std::int64_t half = 0;
  std::size_t end = 0;
};

std::optional<Piece> piece_at(const Words& words, std::size_t at) {
  if (at >= words.size()) return std::nullopt;
  // Tried first because "10m" is a single word that number_at cannot read.
  if (auto compact = compact_duration(words[at])) return Piece{*compact, 30, at + 1};
  auto number = number_at(words, at);
  if (!number) return std::nullopt;
  const UnitSeconds unit = unit_seconds(word_at(words, at + number->second));
  if (!unit.is_unit) return std::nullopt;
  // For "half an hour" the number is 0.5 over two words, so the unit is the third word, secs is
  // 1800 and end is at + 3.
  return Piece{scaled_secs(number->first, unit.secs), unit.secs / 2, at + number->second + 1};
}

bool and_a_half_at(const Words& words, std::size_t at) {
  return word_at(words, at) == "and" && (word_at(words, at + 1) == "a" || word_at(words, at + 1) == "an") &&
         word_at(words, at + 2) == "half";
}

struct LengthRun {
  std::size_t start = 0;
  std::size_t end = 0;
  std::int64_t total = 0;
};

// Takes the first length from the left and extends it with every length that follows directly or
// after "and". "1 hour and 20 minutes" gives 3600 + 1200 = 4800. Each piece ends past its start,
// so the inner loop finishes.
std::optional<LengthRun> find_run(const Words& words) {
  for (std::size_t start = 0; start < words.size(); ++start) {
    auto piece = piece_at(words, start);
    if (!piece) continue;
    LengthRun run{start, start, 0};
    while (piece) {
      run.total = saturating_add(run.total, piece->secs);
      run.end = piece->end;
      // Handles a half said after the unit: "an hour and a half" is 3600 + 1800 = 5400. "two and a
      // half hours" is already settled in number_at.
      if (and_a_half_at(words, run.end)) {
        run.total = saturating_add(run.total, piece->half);
        run.end += 3;
      }
      // end is not moved past this "and" unless a length follows, so in "10 minutes and call mom"
      // the run stops before "and".
      if (word_at(words, run.end) == "and") {
        piece = piece_at(words, run.end + 1);
      } else {
        piece = piece_at(words, run.end);
      }
    }
    return run;
  }
  return std::nullopt;
}

bool is_lead_in(std::string_view w) { return w == "after" || w == "for" || w == "in"; }

// A missing word gives words.size(), not an error; callers compare against the size, and
// first_remind depends on it to let std::min pick the word that is present.
std::size_t index_of(const Words& words, std::string_view wanted, std::size_t from = 0) {
  for (std::size_t i = from; i < words.size(); ++i)
    if (words[i] == wanted) return i;
  return words.size();
}

std::size_t first_remind(const Words& words) {
  return std::min(index_of(words, "remind"), index_of(words, "reminder"));
}

Words words_from(const Words& words, std::size_t from) {
  return from < words.size() ? Words(words.begin() + static_cast<std::ptrdiff_t>(from), words.end()) : Words{};
}

// Finds the label in the words left after the time was taken out. An explicit marker such as
// "called" wins for both kinds; after that reminders read what follows the remind word, and timers
// read what follows "for" or "to", then what precedes the noun.
std::string label_of(const Words& kept, TimerKind kind) {
  for (std::string_view marker : label_markers) {
    const std::size_t at = index_of(kept, marker);
    if (at < kept.size()) return clean_label(words_from(kept, at + 1));
  }
  if (kind == TimerKind::reminder) {
    std::size_t at = first_remind(kept);
    // Without "remind" or "reminder", as when only "reminders" was said, reading starts at the
    // first word.
    at = at < kept.size() ? at + 1 : 0;
    while (at < kept.size()) {
      const std::string& w = kept[at];
      if (w == "me" || w == "us" || w == "him" || w == "her") {
        ++at;
        continue;
      }
      // Only one connecting word is dropped: "remind me to call mom" gives "call mom", and any
      // later "to" stays in the label.
      if (w == "to" || w == "of" || w == "for" || w == "about") ++at;
      break;
    }
    return clean_label(words_from(kept, at));
  }
  std::size_t after = index_of(kept, "for");
  if (after == kept.size()) after = index_of(kept, "to");
  std::string label = after < kept.size() ? clean_label(words_from(kept, after + 1)) : std::string();
  if (!label.empty()) return label;
  std::size_t noun = index_of(kept, "timer");
  if (noun == kept.size()) noun = index_of(kept, "alarm");
  if (noun == kept.size()) return {};
  // With nothing after "for" or "to", the words before the noun serve: "set a pasta timer" leaves
  // "a pasta" once the set words are gone, and clean_label trims that to "pasta".
  const Words before(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(noun));
  Words chosen;
  std::size_t at = 0;
  while (auto w = next_when_word(before, at)) chosen.push_back(std::move(*w));
  return clean_label(chosen);
}

}  // namespace

bool is_timer_word(std::string_view word) { return among(timer_word_table, word); }

std::string clean_label(const Words& words) {
  // Fillers are cut from the two ends only, so those inside a label survive. A label made only of
  // fillers comes out empty.
  std::size_t first = 0;
  std::size_t last = words.size();
  while (first < last && among(clean_fillers, words[first])) ++first;
  while (last > first && among(clean_fillers, words[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) out += (out.empty() ? "" : " ") + words[i];
  // The limit counts characters, not bytes; the cut may fall just after a space, which is then
  // trimmed.
  if (core::char_count(out) > 80) {
    out = core::first_chars(out, 80);
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

// Gives the value and how many words it took, so the caller knows where the unit should be. The
// order of the tests matters: "a couple" must be seen before "a" is read as 1.
std::optional<std::pair<double, std::size_t>> number_at(const Words& words, std::size_t at) {
  const std::string_view word = word_at(words, at);
  const std::string_view next = word_at(words, at + 1);
  std::optional<std::pair<double, std::size_t>> found;
  if (auto plain = plain_number(word)) {
    found = {*plain, 1};
  } else if (word == "a" && next == "couple") {
    found = {2, word_at(words, at + 2) == "of" ? 3 : 2};
  } else if (word == "half") {
    // Returns at once, so a half never gains a further "and a half".
    return std::pair<double, std::size_t>{0.5, (next == "a" || next == "an") ? 2 : 1};
  } else if (auto tens = value_of(tens_values, word)) {
    const auto ones = value_of(number_values, next);
    // "twenty five" is 25 over two words. "a" and "an" also have the value 1 and are excluded, or
    // "twenty a" would read as 21.
    if (ones && *ones >= 1 && *ones <= 9 && next != "a" && next != "an") found = {*tens + *ones, 2};
    else found = {*tens, 1};
  } else if (word == "couple") {
    found = {2, next == "of" ? 2 : 1};
  } else if (auto value = value_of(number_values, word)) {
    found = {*value, 1};
  } else {
    return std::nullopt;
  }
  // "two and a half hours" becomes 2.5 over four words, which leaves "hours" next as the unit.
  if (and_a_half_at(words, at + found->second)) {
    found->first += 0.5;
    found->second += 3;
  }
  return found;
}

// Reads lengths written as one word by summing number and unit pairs: "1h30m" is 3600 + 1800 =
// 5400. The entire word must fit, so a single bad pair rejects it all.
std::optional<std::int64_t> compact_duration(std::string_view word) {
  if (word.empty()) return std::nullopt;
  std::int64_t total = 0;
  std::size_t i = 0;
  while (i < word.size()) {
    const std::size_t num_start = i;
    while (i < word.size() && (core::is_ascii_digit(word[i]) || word[i] == '.')) ++i;
    const std::size_t unit_start = i;
    while (i < word.size() && core::is_ascii_alpha(word[i])) ++i;
    // Both halves of a pair are required: "90" has no unit, and "1h30" fails at its second number.
    if (unit_start == num_start || i == unit_start) return std::nullopt;
    // Anything but digits, "." and letters ends the reading.
    if (i < word.size() && !core::is_ascii_digit(word[i]) && word[i] != '.') return std::nullopt;
    double value = 0;
    const std::string_view number = word.substr(num_start, unit_start - num_start);
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The scan above lets several dots through; "1.2.3h" is refused here because the conversion
    // stops after "1.2".
    if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
    const UnitSeconds unit = unit_seconds(word.substr(unit_start, i - unit_start));
    // This is where "7pm" drops out, leaving it to the clock reader.
    if (!unit.is_unit) return std::nullopt;
    total = saturating_add(total, scaled_secs(value, unit.secs));
  }
  return total;
}

std::optional<SetSpec> parse_when(const Words& words, std::int64_t now, std::int64_t offset) {
  SetSpec spec;
  spec.kind = any_word(words, {"remind", "reminder", "reminders"}) ? TimerKind::reminder : TimerKind::timer;
  const bool tomorrow = any_word(words, {"tomorrow"});
  const auto clock = find_clock(words);
  const auto run = find_run(words);
  bool run_decides = run && !clock;
  if (run && clock) {
    const std::string_view before = run->start > 0 ? std::string_view(words[run->start - 1]) : std::string_view();
    const std::string_view after = word_at(words, run->end);
    // With both a length and a clock time, the length wins only if its neighbours mark it as the
    // delay. "remind me in 10 minutes about the 7pm call" fires in 600 seconds, while "remind me
    // at 7pm to take a 5 minute break" fires at 19:00.
    run_decides = is_lead_in(before) || after == "from" || after == "long" || after == "timer";
  }
  // Words that expressed the time; whatever stays unmarked is material for the label.
  std::vector<bool> used(words.size(), false);
  auto mark = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < words.size(); ++i) used[i] = true;
  };
  if (run_decides) {
    spec.fires_at = saturating_add(now, run->total);
    spec.secs = run->total;
    std::size_t from = run->start;
    // The words around the length go too: the "in" before it and a "from now" after it would
    // otherwise leak into the label.
    if (from > 0 && is_lead_in(words[from - 1])) --from;
    std::size_t to = run->end;
    if (word_at(words, to) == "from" && word_at(words, to + 1) == "now") to += 2;
    if (word_at(words, to) == "long") ++to;
    mark(from, to);
  } else {
    std::optional<std::size_t> weekday_pos;
    std::size_t weekday_from = 0;
    bool next = false;
    // Where the reminder's subject begins. An unqualified weekday after it belongs to the label:
    // "remind me at 7pm to plan sunday lunch" fires at the next 19:00 and keeps "sunday" in its
    // text.
    std::size_t subject = words.size();
    {
      const std::size_t remind = first_remind(words);
      const std::size_t from = remind < words.size() ? remind + 1 : 0;
      for (std::size_t i = from; i < words.size(); ++i)
        if (words[i] == "to" || words[i] == "of" || words[i] == "for" || words[i] == "that" || words[i] == "about") {
          subject = i;
          break;
        }
    }
    for (std::size_t i = 0; i < words.size() && !weekday_pos; ++i) {
      if (!weekday_of(words[i])) continue;
      const std::string_view before = i > 0 ? std::string_view(words[i - 1]) : std::string_view();
      const bool qualified = before == "coming" || before == "this" || before == "next" || before == "on";
      // A weekday touching the clock phrase counts even when shortened, as in "fri at 7" or "7pm
      // fri". Without such a neighbour or a word like "on" before it, only a full name ahead of
      // the subject is accepted, since "sun" or "sat" may be ordinary words.
      const bool by_clock = clock && (i == clock->end || i + 1 == clock->start ||
                                      (word_at(words, clock->end) == "on" && i == clock->end + 1));
      if (qualified || by_clock || (full_weekday_name(words[i]) && i < subject)) {
        weekday_pos = i;
        weekday_from = i;
        if (qualified) {
          weekday_from = i - 1;
          next = before == "next";
          // "on this friday" loses all three words.
          if (before == "this" && i >= 2 && words[i - 2] == "on") weekday_from = i - 2;
        }
      }
    }
    if (clock) mark(clock->start, clock->end);
    if (weekday_pos) {
      mark(weekday_from, *weekday_pos + 1);
      // A weekday without a clock time means 9:00 in the morning, marked fixed so the hour is not
      // shifted.
      const int hour = clock ? clock->hour : 9;
      const int minute = clock ? clock->minute : 0;
      const bool fixed = clock ? clock->fixed : true;
      spec.fires_at = next_weekday_at(*weekday_of(words[*weekday_pos]), next, hour, minute, fixed, now, offset);
    } else {
      // No length, weekday or clock time was found, so there is no moment to set.
      if (!clock) return std::nullopt;
      const std::int64_t local_now = now + offset;
      const std::int64_t day_start = local_day(local_now) * 86400;
      auto next_at = [&](int hour) {
        const std::int64_t t = day_start + hour * 3600 + clock->minute * 60;
        // A time equal to now counts as past and moves to the next day.
        return t > local_now ? t : t + 86400;
      };
      std::int64_t chosen = 0;
      if (clock->fixed) {
        chosen = tomorrow ? day_start + 86400 + clock->hour * 3600 + clock->minute * 60 : next_at(clock->hour);
      } else if (tomorrow) {
        // An open hour tomorrow is placed in waking hours: 7 to 12 stay as they are, 1 to 6 become
        // 13 to 18.
        const int hour = clock->hour >= 7 && clock->hour <= 12 ? clock->hour : clock->hour + 12;
        chosen = day_start + 86400 + hour * 3600 + clock->minute * 60;
      } else {
        // An open hour takes the sooner of its two readings: "at 7" said at 15:00 is 19:00 today,
        // not 07:00 tomorrow.
        chosen = std::min(next_at(clock->hour), next_at((clock->hour + 12) % 24));
      }
      // The choice was made in local seconds; taking the offset off returns to Unix time.
      spec.fires_at = chosen - offset;
    }
  }
  Words kept;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!used[i] && words[i] != "today" && words[i] != "tonight" && words[i] != "tomorrow") kept.push_back(words[i]);
  // Filler is skipped again because removing the time words can bring new filler to the front.
  spec.label = label_of(skip_filler_words(kept), spec.kind);
  return spec;
}

std::optional<TimerRequest> timer_request(std::string_view text, std::int64_t now, std::int64_t offset) {
  const Words words = split_timer_words(text);
  // Longer messages are taken as conversation, not as a command.
  if (words.empty() || words.size() > 30) return std::nullopt;
  const Words rest = skip_filler_words(words);
  const auto first_timer = std::find_if(rest.begin(), rest.end(), [](const std::string& w) { return is_timer_word(w); });
  // Some timer word is required, so "cancel the meeting" is no request. Past this point rest has
  // at least one word and rest[0] exists.
  if (first_timer == rest.end()) return std::nullopt;
  // Left empty for "alarm", which does not say which kind is meant. The first timer word in the
  // message decides.
  std::optional<TimerKind> cancel_kind;
  if (*first_timer == "timer" || *first_timer == "timers") cancel_kind = TimerKind::timer;
  else if (*first_timer != "alarm" && *first_timer != "alarms") cancel_kind = TimerKind::reminder;
  const std::string_view first = rest[0];
  const std::string_view second = word_at(rest, 1);
  const bool cancel_lead = among(cancel_verbs, first) || (first == "turn" && second == "off") ||
                           (first == "never" && second == "mind");
  if (cancel_lead && rest.size() <= 14) {
    TimerRequest r;
    r.kind = TimerRequest::Kind::cancel;
    r.all = std::any_of(rest.begin(), rest.end(), [](const std::string& w) { return among(all_words, w); });
    Words named;
    std::size_t at = 0;
    // The skip of 1 passes over the leading verb. "cancel the pasta timer" yields just "pasta",
    // and the second word of "turn off" or "never mind" falls out as a filler.
    for (auto w = next_label_word(rest, at, 1); w; w = next_label_word(rest, at)) named.push_back(std::move(*w));
    std::string label = clean_label(named);
    // The connecting word is cut so the label can match a stored one: "cancel the reminder to call
    // mom" gives "to call mom" and then "call mom".
    for (std::string_view prefix : cancel_prefixes)
      if (label.starts_with(prefix)) label.erase(0, prefix.size());
    r.label = std::move(label);
    r.timer_kind = cancel_kind;
    return r;
  }
  const bool talk = std::any_of(rest.begin(), rest.end(), [](const std::string& w) { return among(feature_talk, w); });
  // A message may also open with the length itself, as in "10 minute timer" or "10m timer". If no
  // moment is found, control falls through to the check below.
  if (among(set_verbs, first) || number_at(rest, 0) || compact_duration(first)) {
    if (!talk)
      if (auto spec = parse_when(rest, now, offset)) {
        TimerRequest r;
        r.kind = TimerRequest::Kind::set;
        r.spec = std::move(*spec);
        return r;
      }
  }
  if (rest.size() <= 12 && !talk && among(check_words, first)) {
    Words named;
    // What survives is the label asked about: "how long is left on the pasta timer" leaves
    // "pasta", and "list my timers" leaves an empty label.
    for (const std::string& w : rest)
      if (!among(check_drop, w) && !is_timer_word(w)) named.push_back(w);
    TimerRequest r;
    r.kind = TimerRequest::Kind::check;
    r.label = clean_label(named);
    return r;
  }
  return std::nullopt;
}

std::string count_unit(std::int64_t count, std::string_view unit) {
  return count == 1 ? fmt::format("1 {}", unit) : fmt::format("{} {}s", count, unit);
}

std::string timer_unit_words(std::int64_t secs) {
  std::string out;
  auto add = [&](std::int64_t count, std::string_view unit) {
    if (count >= 1) out += (out.empty() ? "" : " ") + count_unit(count, unit);
  };
  if (secs > 0) {
    add(secs / 86400, "day");
    add((secs % 86400) / 3600, "hour");
    add((secs % 3600) / 60, "minute");
    // Seconds are shown only below an hour: 90 gives "1 minute 30 seconds", 3725 gives "1 hour 2
    // minutes". Zero and negative lengths both end as "0 seconds".
    if (secs < 3600) add(secs % 60, "second");
  }
  return out.empty() ? "0 seconds" : out;
}

// For use before a noun: "10 minutes" becomes "10 minute", as in "your 10 minute timer".
std::string timer_unit_words_singular(std::int64_t secs) {
  std::string out = timer_unit_words(secs);
  out = core::replace_all(std::move(out), "minutes", "minute");
  out = core::replace_all(std::move(out), "hours", "hour");
  out = core::replace_all(std::move(out), "seconds", "second");
  return core::replace_all(std::move(out), "days", "day");
}

std::string day_words(std::int64_t moment, std::int64_t now, std::int64_t offset) {
  const std::int64_t local = moment + offset;
  const std::int64_t day = local_day(local);
  // Seconds into the local day, 0 to 86399 even before 1970, because local_day rounds down.
  const std::int64_t s = local - day * 86400;
  const std::int64_t hour = s / 3600;
  const std::int64_t minute = (s % 3600) / 60;
  const std::int64_t shown = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
  const std::string clock = fmt::format("{}:{:02} {}", shown, minute, hour < 12 ? "am" : "pm");
  // Counts calendar days, not 24-hour spans: at 23:59, a moment two minutes away is already
  // "tomorrow".
  const std::int64_t d = day - local_day(now + offset);
  if (d == 0) return clock;
  if (d == 1) return "tomorrow " + clock;
  if (d == -1) return "yesterday " + clock;
  // The second modulo keeps the index between 0 and 6 for days before 1970. Only the weekday is
  // given, so a moment exactly a week ahead carries today's name.
  return fmt::format("{} {}", day_names[static_cast<std::size_t>(((day % 7) + 7) % 7)], clock);
}

// The most telling detail wins: the label first, then for timers the length asked for, and a bare
// phrase when neither exists, as with an unlabelled timer set for a clock time.
std::string timer_name(const Timer& t) {
  if (t.kind == TimerKind::reminder)
    return t.label.empty() ? std::string("your reminder") : fmt::format("the reminder \"{}\"", t.label);
  if (!t.label.empty()) return fmt::format("the {} timer", t.label);
  if (t.secs) return fmt::format("your {} timer", timer_unit_words_singular(*t.secs));
  return "your timer";
}

}  // namespace tamlix::timers
