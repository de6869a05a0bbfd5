/*
 * Sorts status text into tones and turns dates, names and checklist lines into the short pieces a
 * card shows. Tones, dates and notes are matched against fixed tables of English words, and
 * nothing is kept between calls. Dates take one of two paths: card_date_tile tries the first ten
 * characters as an ISO date, and what fails there goes to card_weekday_date, which reads words. A
 * date or name that cannot be read gives an empty optional, and a status without a known word
 * gives "info".
 */
#include "cards/card_words.hpp"

#include <array>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::cards {

namespace {

// Entries are lower case and match anywhere in the text, so "cancel" also finds "cancelled". "not
// sent" and "not done" must stay here, since "sent" and "done" alone count as good.
constexpr std::array<std::string_view, 12> BAD = {"fail", "error", "not sent", "not attached", "not done", "declined",
                                                  "cancel", "overdue", "refused", "blocked", "missed", "rejected"};
// The spaces in " due" and "needs " tie the match to a word edge, so " due" is not found inside
// "overdue".
constexpr std::array<std::string_view, 14> WARN = {"wait", "pending", " due", "delay", "needs ", "held", "review",
                                                   "draft", "not yet", "late", "running", "in progress", "queued",
                                                   "boarding"};
constexpr std::array<std::string_view, 15> GOOD = {"done", "sent", "paid", "landed", "on time", "confirmed",
                                                   "complete", "booked", "saved", "approved", "delivered", "ready",
                                                   "merged", "passed", "open now"};
constexpr std::array<std::string_view, 12> MONTHS = {"January", "February", "March", "April", "May", "June", "July",
                                                     "August", "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                                                      "Saturday", "Sunday"};
constexpr std::array<std::string_view, 9> NOTE_PREFIXES = {"note:", "notes:", "nb:", "n.b.", "tip:", "warning:",
                                                           "caveat:", "fyi:", "important:"};

std::string three_upper(std::string_view word) {
  std::string out(word.substr(0, 3));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// An integer of decimal digits with an allowed leading sign.
std::optional<long long> signed_number(std::string_view t, bool minus_allowed) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || (minus_allowed && t.front() == '-'))) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // Twelve digits at most, so v cannot overflow; a lone sign is empty by now and is refused as
  // well.
  if (t.empty() || t.size() > 12) return std::nullopt;
  long long v = 0;
  for (char c : t) {
    if (!core::is_ascii_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

struct Ymd {
  long long year, month, day;
};

std::optional<Ymd> iso_parts(std::string_view text) {
  // Starts after a leading sign, so the minus of a negative year is not taken for the first
  // separator. "2024-03-15" gives a = 4 and b = 7.
  const std::size_t a = text.find('-', text.starts_with('-') || text.starts_with('+') ? 1 : 0);
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = text.find('-', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const std::string_view y = text.substr(0, a), m = text.substr(a + 1, b - a - 1), d = text.substr(b + 1);
  auto year = signed_number(y, true);
  auto month = signed_number(m, false);
  auto day = signed_number(d, true);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  return Ymd{*year, *month, *day};
}

// 2024-03-15 is day 19797: 19797 % 7 is 1, and (1 + 7 + 3) % 7 is 4, Friday. The + 7 is for dates
// before 1970, where % gives a negative remainder.
std::size_t weekday_index(const Ymd& d) {
  // Days since 1970-01-01 of the first of the month, plus the day: a day past the end counts on.
  const std::int64_t days = core::days_from_civil(d.year, static_cast<unsigned>(d.month), 1) + (d.day - 1);
  // 1970-01-01 was a Thursday (index 3 from Monday).
  return static_cast<std::size_t>(((days % 7) + 7 + 3) % 7);
}

}  // namespace

std::string status_tone(std::string_view text) {
  // The added spaces let " due" match at the very start and "needs " at the very end.
  const std::string t = " " + core::lower_text(text) + " ";
  auto any = [&](const auto& list) {
    for (std::string_view w : list)
      if (t.find(w) != std::string::npos) return true;
    return false;
  };
  // The order decides mixed texts: "not yet paid" holds both "not yet" and "paid", and comes out
  // as "warn".
  if (any(BAD)) return "bad";
  if (any(WARN)) return "warn";
  if (any(GOOD)) return "good";
  return "info";
}

std::optional<std::string> iso_date_words(std::string_view text) {
  const auto p = iso_parts(text);
  if (!p) return std::nullopt;
  // Only the weekday counts on past the month's end; the day is printed as given, so "2024-02-31"
  // gives "Saturday, February 31".
  return fmt::format("{}, {} {}", WEEKDAYS[weekday_index(*p)], MONTHS[static_cast<std::size_t>(p->month - 1)], p->day);
}

std::vector<std::string> date_words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view w : core::split_runs(text, [](char32_t c) { return !core::is_unicode_alnum(c); })) {
    if (words.size() == 4) break;
    words.push_back(core::lower_text(w));
  }
  return words;
}

std::optional<CardDate> card_weekday_date(std::string_view text) {
  const std::vector<std::string> words = date_words(text);
  if (words.empty()) return std::nullopt;
  std::size_t at = 0;
  std::optional<std::string> weekday;
  // The weekday is optional and known by its first three letters: "fri" and "friday" both give FRI
  // and move `at` on to the month.
  for (std::string_view w : WEEKDAYS)
    if (words[0].starts_with(core::ascii_lower(w.substr(0, 3)))) {
      weekday = three_upper(words[0]);
      at = 1;
      break;
    }
  if (at >= words.size()) return std::nullopt;
  const std::string& month_word = words[at];
  std::optional<std::string> month;
  if (core::char_count(month_word) >= 3)
    for (std::string_view m : MONTHS)
      if (month_word.starts_with(core::ascii_lower(m.substr(0, 3)))) {
        month = three_upper(m);
        break;
      }
  if (!month || at + 1 >= words.size()) return std::nullopt;
  std::string_view day = words[at + 1];
  if (day.starts_with('+')) day.remove_prefix(1);
  // Nine digits at most keep n in range, and anything but digits, as in "15th", gives no tile.
  if (day.empty() || day.size() > 9) return std::nullopt;
  long long n = 0;
  for (char c : day) {
    if (!core::is_ascii_digit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 31) return std::nullopt;
  return CardDate{*month, std::to_string(n), weekday};
}

std::optional<CardDate> card_date_tile(std::string_view text) {
  if (core::char_count(text) >= 10) {
    const std::string first = core::first_chars(text, 10);
    if (auto words = iso_date_words(first)) {
      // iso_date_words also accepts other widths, but these cuts are at fixed places.
      // "2024-03-15T09:00" gives "03" and "15"; "12024-03-1" gives "-0" as the month, which is
      // refused, and the text goes on to be read as words.
      const std::string_view m = std::string_view(first).substr(5, 2);
      const std::string_view d = std::string_view(first).substr(8, 2);
      const auto month = signed_number(m, false);
      const auto day = signed_number(d, false);
      if (month && day && *month >= 1 && *month <= 12)
        return CardDate{three_upper(MONTHS[static_cast<std::size_t>(*month - 1)]), std::to_string(*day), three_upper(*words)};
    }
  }
  return card_weekday_date(text);
}

std::optional<std::string> initials_of(std::string_view name) {
  std::vector<std::string> firsts;
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size()) {
      std::size_t j = i;
      if (!core::is_unicode_space(core::next_utf8_char(name, j))) break;
      i = j;
    }
    std::optional<std::string> first;
    while (i < name.size()) {
      const std::size_t start = i;
      const char32_t c = core::next_utf8_char(name, i);
      if (core::is_unicode_space(c)) break;
      // Keeps the whole UTF-8 character. Punctuation before it is passed over and a word without
      // letters or digits adds nothing: "anna maria (kim)" gives "AK".
      if (!first && core::is_unicode_alnum(c)) first = std::string(name.substr(start, i - start));
    }
    if (first) firsts.push_back(*first);
  }
  if (firsts.empty()) return std::nullopt;
  if (firsts.size() == 1) return core::upper_text(firsts.front());
  return core::upper_text(firsts.front()) + core::upper_text(firsts.back());
}

bool card_note_prefix(std::string_view text) {
  const std::string lower = core::ascii_lower(core::drop_leading(text, " \t\r\n\f\v"));
  for (std::string_view p : NOTE_PREFIXES)
    if (lower.starts_with(p)) return true;
  return false;
}

}  // namespace tamlix::cards
