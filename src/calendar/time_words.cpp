/*
 * Turns Unix seconds into fixed English words and reads times given as text back into Unix
 * seconds. The formatters share local_tm for the local calendar fields. parse_local_time and
 * local_day_start instead count "wall" seconds, the local clock read as if it were UTC, and leave
 * the zone offset to core::local_wall_to_unix. Nothing is stored between calls apart from the C
 * library's zone settings, which local_tm refreshes.
 */
#include "calendar/time_words.hpp"

#include <array>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::calendar {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm local_tm(std::int64_t t) {
  // localtime_r need not look at the zone setting by itself, so it is loaded here each time.
  tzset();
  const auto at = static_cast<std::time_t>(t);
  std::tm tm{};
  // The fallback floors negative times, as plain division would round toward zero: t = -1 gives
  // (-1 - 86399) / 86400 = -1, the day before 1970. Clock and weekday stay 0.
  if (localtime_r(&at, &tm) == nullptr) {
    // Out of the C library's range: the civil date on UTC is the least wrong answer.
    const core::CivilDate d = core::civil_from_days(t >= 0 ? t / 86400 : (t - 86399) / 86400);
    tm.tm_year = static_cast<int>(d.year - 1900);
    tm.tm_mon = static_cast<int>(d.month) - 1;
    tm.tm_mday = static_cast<int>(d.day);
  }
  return tm;
}

// An optional sign and digits, the whole text, fitting 64 bits.
std::optional<std::int64_t> signed_integer(std::string_view s) {
  // Digits are checked behind a single sign, which keeps out "+-5"; from_chars would accept it
  // once the plus is gone.
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!core::is_ascii_digit(c)) return std::nullopt;
  // from_chars takes a minus but not a plus.
  if (s.front() == '+') s.remove_prefix(1);
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Fields past the one asked for are ignored, which is how the seconds of "15:00:30" drop out. Too
// few fields give an empty piece.
std::string_view piece(std::string_view text, char sep, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) return {};
    text.remove_prefix(at + 1);
  }
  return text.substr(0, text.find(sep));
}

}  // namespace

std::string ampm_time(std::int64_t t) {
  const std::tm tm = local_tm(t);
  // Hours 0 and 12 both show as 12, and 15 shows as 3.
  const int h = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  const std::string_view half = tm.tm_hour < 12 ? "AM" : "PM";
  if (tm.tm_min == 0) return fmt::format("{} {}", h, half);
  return fmt::format("{}:{:02} {}", h, tm.tm_min, half);
}

std::string short_day_month(std::int64_t t) {
  const std::tm tm = local_tm(t);
  return fmt::format("{} {} {}", kDays[static_cast<std::size_t>(tm.tm_wday) % 7],
                     kMonths[static_cast<std::size_t>(tm.tm_mon) % 12], tm.tm_mday);
}

std::string event_time_range(std::int64_t start, std::int64_t end, bool all_day) {
  const std::string first = short_day_month(start);
  if (all_day) {
    // An all-day end is exclusive: an event ending at Wednesday's midnight has Tuesday as its last
    // day, so one second is taken off.
    const std::string last = short_day_month(end - 1);
    if (first == last) return fmt::format("{}, all day", first);
    return fmt::format("{} – {}, all day", first, last);
  }
  const std::string last = short_day_month(end);
  if (first == last) return fmt::format("{}, {} – {}", first, ampm_time(start), ampm_time(end));
  return fmt::format("{}, {} – {}, {}", first, ampm_time(start), last, ampm_time(end));
}

std::string local_datetime_text(std::int64_t t) {
  const std::tm tm = local_tm(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::optional<std::int64_t> parse_local_time(std::string_view text) {
  const std::string_view s = core::trim_text(text);
  // Tried before any date, so "2026" means 2026 seconds after the epoch and not a year.
  if (auto whole = signed_integer(s)) return whole;
  const std::size_t split = s.find_first_of("T ");
  const std::string_view date = s.substr(0, split);
  std::string_view time = split == std::string_view::npos ? std::string_view("00:00") : s.substr(split + 1);
  const auto year = signed_integer(piece(date, '-', 0));
  const auto month = signed_integer(piece(date, '-', 1));
  const auto day = signed_integer(piece(date, '-', 2));
  if (!year || !month || !day) return std::nullopt;
  while (!time.empty() && time.back() == 'Z') time.remove_suffix(1);
  // A missing or unreadable hour or minute counts as 0, so "2026-10-06T15" is 15:00, whereas a bad
  // date part rejects the text.
  const std::int64_t hour = signed_integer(piece(time, ':', 0)).value_or(0);
  const std::int64_t minute = signed_integer(piece(time, ':', 1)).value_or(0);
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
    return std::nullopt;
  // Years far outside any calendar's use would overflow the day count.
  if (*year < -1'000'000 || *year > 1'000'000) return std::nullopt;
  // 1970-01-02 01:30 gives 86400 + 3600 + 1800 = 91800 wall seconds, before the offset is applied.
  const std::int64_t wall = core::days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                            hour * 3600 + minute * 60;
  return core::local_wall_to_unix(wall);
}

LocalDay local_day_start(std::int64_t t) {
  const std::int64_t wall = t + core::local_utc_offset(t);
  // Floored for times before 1970. With an offset of 7200, t = 80000 is wall 87200, day 1, whose
  // midnight is wall 86400 or Unix 79200.
  const std::int64_t day = wall >= 0 ? wall / 86400 : (wall - 86399) / 86400;
  return {core::local_wall_to_unix(day * 86400), local_tm(t).tm_wday};
}

std::string one_line(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  // The bound includes the end so that text without a closing line break still yields its last
  // line. "\r\n" makes an empty line between the two characters, which is skipped.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    const std::string_view line = core::trim_text(text.substr(at, end - at));
    if (!line.empty()) {
      if (!out.empty()) out += ", ";
      out += line;
    }
    at = end + 1;
  }
  return out;
}

}  // namespace tamlix::calendar
