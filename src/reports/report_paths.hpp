#pragma once
// The one gate from a page's report argument to a file under HQ's
// Log/Reports, the report key ("Log/Reports/<name>") that the pages and the
// marks files name a report by, the two files that remember which tasks the
// owner opened and closed, the time in a report's name, and the NEEDS OWNER
// asks of the newest reports. Plain functions: nothing is kept between calls.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::reports {

inline constexpr std::string_view kTaskSeenFile = "task-seen.json";
inline constexpr std::string_view kTaskClosedFile = "task-closed.json";
inline constexpr std::size_t kTaskMarksCap = 1500;

// The report file an argument names: "Log/Reports/<name>", or an absolute
// path whose folder is exactly <HQ>/Log/Reports, naming a plain file there.
// Refuses with "that is not one of HQ's reports", "that report isn't there"
// or "that report isn't a plain file".
Result<std::filesystem::path> report_path(const std::filesystem::path& hq_root, std::string_view argument);

// "Log/Reports/" and the path's last component.
std::string report_rel_path(const std::filesystem::path& path);

// The keys in a marks file of the data folder, oldest first; a missing or
// damaged file reads as none.
std::vector<std::string> task_marks_file(const std::filesystem::path& data_folder, std::string_view file_name);

// Adds a key under the file's lock (a key already there leaves the file
// untouched); the oldest keys go past 1500.
Result<void> write_task_marks(const std::filesystem::path& data_folder, std::string_view file_name,
                              std::string_view key);

// The owner opened the task.
Result<void> mark_task_seen(const std::filesystem::path& data_folder, std::string_view key);
// The owner closed the task: seen first, and closed only when that held.
Result<void> mark_task_closed(const std::filesystem::path& data_folder, std::string_view key);

// A name's 13-byte "YYYYMMDD-HHMM" stamp as Unix seconds with the given
// offset (seconds east of UTC); none when it is not a valid stamp.
std::optional<std::int64_t> parse_name_stamp(std::string_view stamp, std::int64_t utc_offset);
// The same with the offset that local time had on the stamp's own date.
std::optional<std::int64_t> name_stamp_time(std::string_view stamp);

// One open question a report puts to the owner.
struct ReportAsk {
  std::string time;                 // the name's stamp as a UTC stamp
  std::optional<std::string> team;  // the name's team key; none when empty or "-"
  std::string text;
  std::string report;  // the report's full path
  std::string source = "report";
};
TAMLIX_RECORD(ReportAsk, (time, "ts", req), (team, opt), (text, req), (report, req), (source, req));

// The NEEDS OWNER asks of the 40 newest reports stamped at or after `since`,
// newest first, each wording once (ASCII case ignored), at most 60 and at
// most `limit`. Fails only when the HQ folder is not a folder.
Result<std::vector<ReportAsk>> recent_report_asks(const std::filesystem::path& hq_root, std::int64_t since,
                                                  std::uint64_t limit);

}  // namespace tamlix::reports
