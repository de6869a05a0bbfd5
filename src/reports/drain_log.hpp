#pragma once
// The dated lines of the kit's Log/DRAIN.md that say why a run waits or died,
// and the local-minute stamp ("YYYY-MM-DD HH:MM") the kit's logs carry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::reports {

// The kit's numbers: a sign and decimal digits filling the whole text, and a
// 32-bit count with an optional "+"; none on anything else or overflow.
std::optional<std::int64_t> signed_decimal(std::string_view text);
std::optional<std::uint32_t> plus_u32(std::string_view text);

// A local wall-clock minute as Unix seconds: with `utc_offset` (seconds east
// of UTC) when given, else with the offset local time had on that date. None
// for a month outside 1-12, a day outside 1-31, an hour past 23 or a minute
// past 59.
std::optional<std::int64_t> civil_to_unix(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                          std::int64_t minute, std::optional<std::int64_t> utc_offset);

// "YYYY-MM-DD HH:MM" exactly (16 bytes), read by civil_to_unix.
std::optional<std::int64_t> parse_local_minute(std::string_view text, std::optional<std::int64_t> utc_offset);

// "{team} waiting: {cap} dispatches already running (HQ_MAX_RUNS), …: {title}"
struct DrainCapacityWait {
  std::string team;
  std::string title;  // cut by bytes by the writer; "" when the line has none
  std::int64_t at = 0;
  std::uint32_t cap = 0;
};

// "{team} waiting: another floor holds {repo} (pid {n})"
struct DrainFloorWait {
  std::string team;
  std::string text;  // from "another floor holds" on
  std::int64_t at = 0;
};

// "{team} DISPATCH DIED (pid {n} gone, no report[, DISK FULL: …]): {task}"
struct DrainDeath {
  std::string team;
  std::string task;
  std::string line;  // the whole line
  std::optional<std::uint32_t> pid;
  std::int64_t at = 0;
  bool disk_full = false;
};

// Each reader keeps the lines of its shape, in file order, and skips the rest.
std::vector<DrainCapacityWait> drain_waiting_line(const std::vector<std::string>& lines,
                                                  std::optional<std::int64_t> utc_offset);
std::vector<DrainFloorWait> drain_floor_line(const std::vector<std::string>& lines,
                                             std::optional<std::int64_t> utc_offset);
std::vector<DrainDeath> drain_died_line(const std::vector<std::string>& lines, std::optional<std::int64_t> utc_offset);

// The words a died row shows: "DISPATCH DIED (pid … )" as the line has them.
std::string death_words(const DrainDeath& death);

}  // namespace tamlix::reports
