/*
 * Breaks a message into plain lower-case words and answers small questions about them by looking
 * them up in fixed tables. Splitting comes first, since the tables hold lower-case words without
 * apostrophes and are compared whole. The label and when readers advance a caller's index, so
 * repeated calls walk the list. The date arithmetic works on local seconds (Unix time plus offset)
 * and uses floored division, so moments before 1970 fall on the right day.
 */
#include "timers/timer_word_helpers.hpp"

#include <algorithm>
#include <array>

#include <glib.h>

#include "core/text.hpp"

namespace tamlix::timers {

namespace {

constexpr std::array<std::string_view, 21> leading_filler = {
    "hey", "hi", "ok", "okay", "dovrin", "please", "pls", "can", "could", "would", "will",
    "you", "u",  "yo", "so",   "and",    "quick",  "quickly", "go", "ahead", "just"};
constexpr std::array<std::string_view, 4> dropped_before_stop = {"thank", "thanks", "please", "dovrin"};
constexpr std::array<std::string_view, 6> stop_verbs = {"dismiss", "silence", "snooze", "enough", "stop", "mute"};
constexpr std::array<std::string_view, 18> stop_trailers = {
    "it",   "my",   "the",   "now",    "off",   "all",    "one",    "that",    "this",
    "them", "timer", "alarm", "noise", "sound", "timers", "please", "ringing", "already"};
constexpr std::array<std::string_view, 17> label_fillers = {"a",    "my",   "an",   "it",    "on",     "me",
                                                            "off",  "the",  "all",  "one",   "mind",   "both",
                                                            "that", "this", "every", "please", "everything"};
constexpr std::array<std::string_view, 11> set_words = {"me",   "up",   "on",   "set",   "add",   "new",
                                                        "put",  "make", "give", "start", "create"};
constexpr std::array<std::string_view, 7> timer_nouns = {"timer", "timers", "alarm", "alarms",
                                                         "remind", "reminder", "reminders"};

// C++ division truncates toward zero, so -1 / 86400 is 0; stepping down when the signs differ and
// a remainder is left gives -1, the day before the epoch.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// For a positive b the result lies in 0 to b - 1: floor_mod(-1, 7) is 6, where % would give -1.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace

Words split_timer_words(std::string_view text) {
  std::string lowered = core::lower_text(text);
  // Both apostrophe forms go before the split; otherwise "don't" would break into "don" and "t"
  // and miss table entries such as "dont", "whats" and "im".
  lowered = core::replace_all(std::move(lowered), "\u2019", "");
  lowered = core::replace_all(std::move(lowered), "'", "");
  Words words;
  std::string current;
  auto close = [&] {
    // A view into current, so the word must be copied into the list before current is cleared.
    std::string_view w = current;
    while (!w.empty() && (w.front() == '.' || w.front() == ':')) w.remove_prefix(1);
    while (!w.empty() && (w.back() == '.' || w.back() == ':')) w.remove_suffix(1);
    // The final dot of "p.m." is already trimmed here, which leaves "p.m" to compare.
    if (w == "p.m") w = "pm";
    else if (w == "a.m") w = "am";
    if (!w.empty()) words.emplace_back(w);
    current.clear();
  };
  const char* p = lowered.c_str();
  const char* end = p + lowered.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    // Invalid or cut-off UTF-8 advances by one byte and acts as a separator, since
    // g_utf8_next_char relies on a valid lead byte and could step past the end.
    const char* next = (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) ? p + 1 : g_utf8_next_char(p);
    const bool keep = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) &&
                      (core::is_unicode_alnum(static_cast<char32_t>(c)) || c == '.' || c == ':');
    if (keep) current.append(p, next);
    else close();
    p = next;
  }
  // The last word has no separator after it to close it.
  close();
  return words;
}

Words skip_filler_words(const Words& words) {
  auto first = std::find_if(words.begin(), words.end(), [](const std::string& w) { return !among(leading_filler, w); });
  return Words(first, words.end());
}

bool rest_is_stop_trailer(const Words& words, std::size_t from) {
  for (std::size_t i = from; i < words.size(); ++i)
    if (!among(stop_trailers, words[i])) return false;
  return true;
}

bool is_stop_words(std::string_view message) {
  Words left;
  // These words are dropped wherever they stand, so "stop it thanks" is judged as "stop it".
  for (std::string& w : skip_filler_words(split_timer_words(message)))
    if (!among(dropped_before_stop, w)) left.push_back(std::move(w));
  if (left.empty()) return false;
  const std::size_t n = left.size();
  const std::string& w = left[0];
  const std::string_view second = n > 1 ? std::string_view(left[1]) : std::string_view();
  // Everything after the verb must be a trailer: "stop the alarm" passes, while "stop the pasta
  // timer" does not because of "pasta".
  if (among(stop_verbs, w)) return rest_is_stop_trailer(left, 1);
  // "done" counts only on its own, as it also opens ordinary sentences.
  if (w == "done") return n == 1;
  if (w == "turn" && second == "off") return rest_is_stop_trailer(left, 2);
  if (n == 3 && w == "turn" && (second == "it" || second == "that") && left[2] == "off") return true;
  if (w == "shut" && (second == "up" || second == "it")) return rest_is_stop_trailer(left, 2);
  if (n == 2 && ((w == "im" && second == "up") || (w == "got" && second == "it"))) return true;
  return n == 3 && w == "i" && second == "got" && left[2] == "it";
}

bool label_matches(std::string_view label, std::string_view wanted) {
  // Only the label is lowered here, so wanted must arrive in lower case. An empty wanted would be
  // found inside any label, hence the early exit.
  if (wanted.empty()) return false;
  const std::string lowered = core::lower_text(label);
  if (lowered.empty()) return false;
  if (lowered == wanted) return true;
  if (lowered.find(wanted) != std::string::npos || wanted.find(lowered) != std::string::npos) return true;
  // The last resort is one shared word of at least three bytes: "green tea" matches "black tea"
  // through "tea", while short words such as "my" cannot match.
  auto pieces = [](std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view piece : core::ascii_words(text))
      if (piece.size() >= 3) out.emplace_back(piece);
    return out;
  };
  const auto have = pieces(lowered);
  for (const std::string& piece : pieces(wanted))
    if (std::find(have.begin(), have.end(), piece) != have.end()) return true;
  return false;
}


UnitSeconds unit_seconds(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::int64_t>, 15> units = {{
      {"s", 1},      {"sec", 1},     {"secs", 1},   {"second", 1},  {"seconds", 1},
      {"m", 60},     {"min", 60},    {"mins", 60},  {"minute", 60}, {"minutes", 60},
      {"h", 3600},   {"hr", 3600},   {"hrs", 3600}, {"hour", 3600}, {"hours", 3600},
  }};
  for (const auto& [name, secs] : units)
    if (name == word) return {true, secs};
  // The default secs is not zero, so callers must test is_unit before using it.
  return {};
}

std::optional<std::string> next_label_word(const Words& words, std::size_t& at, std::size_t skip) {
  // The skip applies on this call only, and at ends just past the returned word, ready for the
  // next call.
  at += skip;
  for (; at < words.size(); ++at)
    if (!among(timer_nouns, words[at]) && !among(label_fillers, words[at])) return words[at++];
  return std::nullopt;
}

std::optional<std::string> next_when_word(const Words& words, std::size_t& at) {
  for (; at < words.size(); ++at)
    if (!among(set_words, words[at])) return words[at++];
  return std::nullopt;
}

std::int64_t local_day(std::int64_t local) { return floor_div(local, 86400); }

std::int64_t next_weekday_at(int weekday, bool next, int hour, int minute, bool fixed, std::int64_t now,
                             std::int64_t offset) {
  const std::int64_t local = now + offset;
  const std::int64_t day = local_day(local);
  // Day 0 was a Thursday, which is 3 when Monday is 0; hence the shift by 3.
  const std::int64_t today = floor_mod(day + 3, 7);
  if (!fixed && hour >= 1 && hour <= 6) hour += 12;
  // Days until the weekday, 0 to 6. From Saturday (5) to Tuesday (1) this is floor_mod(-4, 7) = 3.
  std::int64_t ahead = floor_mod(weekday - today, 7);
  if (ahead == 0) {
    const std::int64_t at_today = day * 86400 + hour * 3600 + minute * 60;
    // On the weekday itself, today serves only if the time is still ahead and "next" was not said.
    // On other days "next" changes nothing: said on a Wednesday, "next friday" is two days ahead.
    if (next || local >= at_today) ahead = 7;
  }
  return (day + ahead) * 86400 + hour * 3600 + minute * 60 - offset;
}

}  // namespace tamlix::timers
