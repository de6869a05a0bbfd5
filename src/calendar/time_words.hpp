#pragma once
// Time told in words and read from arguments. The words are English and
// fixed whatever the desktop's language; local times follow the system's
// zone rules, with the offset taken for each moment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::calendar {

// "3 PM", "3:05 PM", "12 AM".
std::string ampm_time(std::int64_t t);
// "Tue Oct 6".
std::string short_day_month(std::int64_t t);
// "Tue Oct 6, 3 PM – 4:30 PM", "Tue Oct 6 – Thu Oct 8, all day".
std::string event_time_range(std::int64_t start, std::int64_t end, bool all_day);
// "YYYY-MM-DD HH:MM", local, 24-hour.
std::string local_datetime_text(std::int64_t t);

// Unix seconds given as a signed integer, or a local wall-clock date
// ("2026-10-06", "2026-10-06T15:00", "2026-10-06 15:00:30"; a trailing Z is
// still read as local). None for anything else.
std::optional<std::int64_t> parse_local_time(std::string_view text);

struct LocalDay {
  std::int64_t start = 0;  // the local midnight that begins the day of t
  int weekday = 0;         // Sunday 0
};
// Midnight is found on the wall clock and turned back with the offset that
// holds at midnight itself, so a day that a clock change shortens or
// lengthens still starts at its own 00:00.
LocalDay local_day_start(std::int64_t t);

// The non-empty lines, each trimmed, joined by ", ".
std::string one_line(std::string_view text);

}  // namespace tamlix::calendar
