/*
 * Works out the day an open Action Item is due and lists the items whose day falls in a given
 * range. Days are whole numbers counted from 1970-01-01, so ranges and weekday steps are plain
 * integer arithmetic. The list builder passes each unchecked item to the phrase parser, which
 * prefers the item's due token and otherwise walks its words from left to right, where the first
 * usable date wins. Relative words such as "tomorrow" are reckoned from the day the item was
 * added, so their meaning does not slide as time passes.
 */
#include "lists/due.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "core/text.hpp"
#include "lists/rows.hpp"
#include "lists/todo.hpp"

namespace tamlix::lists {
namespace {

constexpr std::string_view MONTHS[] = {"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};
// The row index is the weekday number, Sunday 0, and must agree with weekday_of. Rows are padded
// to five names, and weekday_word skips the padding.
constexpr std::string_view WEEKDAYS[][5] = {
    {"sunday", "sun", "", "", ""},          {"monday", "mon", "", "", ""},   {"tuesday", "tue", "tues", "", ""},
    {"wednesday", "wed", "weds", "", ""},   {"thursday", "thu", "thur", "thurs", ""},
    {"friday", "fri", "", "", ""},          {"saturday", "sat", "", "", ""}};

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already lie in 1 to 12, or the index leaves the table; checked_civil_day tests
  // it before calling.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

using core::ascii_lower;

std::string_view strip_trailing(std::string_view word, std::string_view chars) {
  while (!word.empty() && chars.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  return word;
}

std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  // Eighteen digits stay below 10^18, so neither the sum here nor a later cast to a signed 64-bit
  // number can overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// A word with every leading and trailing character that is not a letter,
// digit or "-" cut, ASCII letters lowered.
std::string cut_word(std::string_view word) {
  auto keep = [](std::string_view w, std::size_t at, std::size_t& next) {
    next = at;
    char32_t c = core::next_utf8_char(w, next);
    return c == U'-' || core::is_unicode_alnum(c);
  };
  std::size_t start = 0, next = 0;
  while (start < word.size() && !keep(word, start, next)) start = next;
  // The end moves on after kept characters alone, so marks inside the word survive while trailing
  // ones fall away: "(mid-May)," becomes "mid-may". A word of nothing but marks becomes empty.
  std::size_t end = start;
  for (std::size_t i = start; i < word.size();) {
    bool kept = keep(word, i, next);
    i = next;
    if (kept) end = i;
  }
  return ascii_lower(word.substr(start, end - start));
}

std::optional<int> weekday_word(std::string_view cut) {
  for (int d = 0; d < 7; ++d)
    for (std::string_view name : WEEKDAYS[d])
      if (!name.empty() && cut == name) return d;
  return std::nullopt;
}

// The local day of an "added" stamp of at least the form YYYY-MM-DDTHH:MM.
std::optional<std::int64_t> added_local_day(const std::optional<std::string>& added) {
  // Sixteen characters reach to the end of the minutes, which makes the fixed positions read below
  // valid.
  if (!added || added->size() < 16) return std::nullopt;
  std::string_view s = *added;
  if (s[10] != 'T' || s[13] != ':') return std::nullopt;
  auto day = parse_ymd_day(s.substr(0, 10));
  auto hour = unsigned_number(s.substr(11, 2));
  auto minute = unsigned_number(s.substr(14, 2));
  if (!day || !hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  // The clock time is counted as UTC and turned into a local day afterwards: 23:30 on 1 March is 2
  // March in a zone one hour ahead.
  std::int64_t secs = *day * 86400 + static_cast<std::int64_t>(*hour * 3600 + *minute * 60);
  if (s.size() >= 19 && s[16] == ':')
    if (auto sec = unsigned_number(s.substr(17, 2)); sec && *sec < 60) secs += static_cast<std::int64_t>(*sec);
  return local_day_number(secs);
}

}  // namespace

std::int64_t civil_day(std::int64_t year, unsigned month, unsigned day) { return core::days_from_civil(year, month, day); }

CivilDay civil_date_of_day(std::int64_t day) {
  core::CivilDate date = core::civil_from_days(day);
  return CivilDay{date.year, date.month, date.day};
}

std::optional<std::int64_t> checked_civil_day(std::int64_t year, unsigned month, unsigned day) {
  // The month is tested before days_in_month is reached, because that function indexes its table
  // without a check.
  if (month == 0 || month > 12 || day == 0 || day > days_in_month(year, month)) return std::nullopt;
  return civil_day(year, month, day);
}

std::int64_t local_day_number(std::int64_t unix_secs) {
  std::time_t t = static_cast<std::time_t>(unix_secs);
  std::tm tm{};
  // The fallback counts UTC days and rounds down for moments before 1970: for -1 it computes
  // -86400 / 86400, which is day -1 and not day 0.
  if (localtime_r(&t, &tm) == nullptr) return unix_secs >= 0 ? unix_secs / 86400 : (unix_secs - 86399) / 86400;
  return civil_day(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
}

// Day 0 was a Thursday, hence the 4. The second modulo lifts negative remainders: day -5 gives -1,
// then 6, a Saturday.
int weekday_of(std::int64_t day) { return static_cast<int>(((day + 4) % 7 + 7) % 7); }

std::string day_text(std::int64_t day) {
  CivilDay d = civil_date_of_day(day);
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::optional<std::int64_t> parse_ymd_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  std::string_view year = text.substr(0, 4);
  bool negative = year.starts_with('-');
  // A sign uses up one of the four year places, so a signed year has three digits. It is cut here
  // because unsigned_number refuses anything but digits.
  auto y = unsigned_number(negative || year.starts_with('+') ? year.substr(1) : year);
  auto m = unsigned_number(text.substr(5, 2));
  auto d = unsigned_number(text.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  return checked_civil_day(negative ? -static_cast<std::int64_t>(*y) : static_cast<std::int64_t>(*y), static_cast<unsigned>(*m),
                           static_cast<unsigned>(*d));
}

std::optional<unsigned> day_of_month_word(std::string_view word) {
  // Punctuation goes first so that the ending is at the back: "3rd," becomes "3rd", then "3". The
  // limit of 31 ignores the month; its real length is tested when the date is built.
  std::string w = ascii_lower(strip_trailing(word, ",.;:)"));
  for (std::string_view suffix : {"st", "nd", "rd", "th"})
    while (std::string_view(w).ends_with(suffix)) w.resize(w.size() - 2);
  auto n = unsigned_number(w);
  if (!n || *n < 1 || *n > 31) return std::nullopt;
  return static_cast<unsigned>(*n);
}

std::optional<unsigned> month_number(std::string_view word) {
  std::string w = ascii_lower(word);
  while (!w.empty() && w.back() == '.') w.pop_back();
  if (w.size() < 3) return std::nullopt;
  for (unsigned m = 0; m < 12; ++m) {
    // The first three letters differ from month to month, so the first match settles the word.
    // "jun." loses its dot and passes as the start of "june"; "mark" meets "march", is not a start
    // of it, and gives none.
    if (!w.starts_with(MONTHS[m].substr(0, 3))) continue;
    if (MONTHS[m].starts_with(w) || w == "sept") return m + 1;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::int64_t> year_word(std::string_view word) {
  std::string_view w = strip_trailing(word, ",.;:)");
  if (w.size() != 4) return std::nullopt;
  auto n = unsigned_number(w);
  // The narrow range keeps other four-digit numbers after a date, such as 1500, from being taken
  // as its year.
  if (!n || *n < 2000 || *n > 2100) return std::nullopt;
  return static_cast<std::int64_t>(*n);
}

std::optional<std::int64_t> next_month_day(std::int64_t base, unsigned month, unsigned day) {
  std::int64_t year = civil_date_of_day(base).year;
  auto candidate = checked_civil_day(year, month, day);
  if (!candidate) return std::nullopt;
  // Up to 60 days back still counts as this year, so a recently missed date stays overdue. From a
  // base of 2024-12-20, "January 5" lies 350 days back and moves to 2025-01-05.
  if (*candidate < base - 60) return checked_civil_day(year + 1, month, day);
  return candidate;
}

std::optional<DuePhrase> parse_due_phrase(const core::TodoItem& item, std::int64_t today) {
  // A due token that does not parse is passed over, and the words get their turn.
  if (item.due)
    if (auto day = parse_ymd_day(*item.due)) return DuePhrase{*day, "set"};
  std::int64_t base = added_local_day(item.added).value_or(today);
  std::vector<std::string_view> words = trailer_tokens(item.text);
  std::vector<std::string> cut;
  // Both lists share one index. The raw words are kept because the lower-case test below needs the
  // spelling as written.
  for (std::string_view w : words) cut.push_back(cut_word(w));
  auto word_at = [&](std::size_t i) -> std::string_view { return i < words.size() ? words[i] : std::string_view{}; };
  auto dated = [&](unsigned month, unsigned day, std::size_t year_at) -> std::optional<std::int64_t> {
    // A year written after the date is binding: if the date does not exist in it, the result is
    // none and no nearby year is tried.
    if (auto year = year_word(word_at(year_at))) return checked_civil_day(*year, month, day);
    return next_month_day(base, month, day);
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = cut[i];
    std::string_view before = i > 0 ? std::string_view(cut[i - 1]) : std::string_view{};
    if (w.size() == 10)
      if (auto day = parse_ymd_day(w)) return DuePhrase{*day, "text"};
    // Month before day, as in "May 5 2025". A month word without a day number after it falls
    // through to the tests below, so the verb "may" does no harm.
    if (auto month = month_number(w); month && i + 1 < words.size())
      if (auto dom = day_of_month_word(words[i + 1]))
        if (auto day = dated(*month, *dom, i + 2)) return DuePhrase{*day, "text"};
    if (auto dom = day_of_month_word(words[i]); dom && i + 1 < words.size())
      if (auto month = month_number(cut[i + 1]))
        if (auto day = dated(*month, *dom, i + 2)) return DuePhrase{*day, "text"};
    // A capitalised "Today" may be part of a name, so it counts only after a limit word such as
    // "by" or "due"; written in lower case it counts anywhere.
    bool lower_written = ascii_lower(words[i]) == words[i];
    bool after_limit = before == "by" || before == "due" || before == "until" || before == "before";
    if ((w == "today" || w == "tonight") && (lower_written || after_limit)) return DuePhrase{base, "text"};
    if (w == "tomorrow" && (lower_written || after_limit)) return DuePhrase{base + 1, "text"};
    if (auto weekday = weekday_word(w)) {
      bool after_word = after_limit || before == "on" || before == "this" || before == "next";
      // A bare weekday is not a due day; it needs a limit word, "on", "this" or "next" directly
      // before it.
      if (!after_word) continue;
      // Steps forward from the base day, 0 to 6. From a Wednesday, "by Friday" is 5 - 3 = 2 days
      // ahead and "on Wednesday" is the base day itself. "next" adds a week when the day is at
      // most two away, so "next Friday" is 9 ahead, while "next Monday" stays at 5.
      std::int64_t ahead = ((*weekday - weekday_of(base)) % 7 + 7) % 7;
      if (before == "next" && ahead <= 2) ahead += 7;
      return DuePhrase{base + ahead, "text"};
    }
  }
  return std::nullopt;
}

std::vector<DueItem> due_items_today(const std::filesystem::path& hq, std::int64_t first, std::int64_t last, std::int64_t now) {
  auto items = read_todo_items(hq);
  // A list that cannot be read gives the same empty result as a list without due items.
  if (!items) return {};
  std::int64_t today = local_day_number(now);
  std::vector<std::pair<std::int64_t, DueItem>> found;
  for (const core::TodoItem& item : items->items) {
    // An item with no checked state counts as open.
    if (item.checked.value_or(false)) continue;
    auto phrase = parse_due_phrase(item, today);
    if (!phrase || phrase->day < first || phrase->day > last) continue;
    std::string title = item.text;
    std::size_t chars = 0, i = 0;
    // The limit is 200 characters, not bytes; the index moves a whole character at a time, so the
    // cut never splits one.
    while (i < title.size() && chars < 200) {
      core::next_utf8_char(title, i);
      ++chars;
    }
    title.resize(i);
    found.emplace_back(phrase->day, DueItem{item.id.value_or(""), title, day_text(phrase->day), phrase->from, item.project, item.by});
  }
  // Stable, so items due on the same day keep their order in the list.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DueItem> out;
  for (auto& [day, item] : found) out.push_back(std::move(item));
  return out;
}

}  // namespace tamlix::lists
