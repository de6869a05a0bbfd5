#pragma once
// The Activity feed's raw events: what the team board's event list, the
// dispatch log Log/DELEGATIONS.md and the reports in Log/Reports/ each tell
// since a given time, as one flat kind of record marked with its source.
// Reads only, keeps nothing between calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "reports/drain_log.hpp"

namespace tamlix::reports {

enum class FeedOrigin : std::uint8_t { status = 1, delegations = 2, report = 3 };

struct FeedEvent {
  std::string ts;  // UTC stamp
  std::string kind;
  std::string text;
  std::vector<std::string> sources;  // one of "status", "delegations", "report"
  std::optional<std::string> team;
  std::optional<std::string> agent;
  std::optional<std::string> report;
  std::optional<std::string> session;
  std::int64_t time = 0;
  FeedOrigin origin = FeedOrigin::status;
};

struct FeedEvents {
  std::vector<FeedEvent> events;
  bool status_capped = false;  // the board gave as many events as are taken
};

// The most events taken from the board and from the dispatch log, and the
// most reports.
inline constexpr std::size_t FEED_STATUS_MAX = 400;
inline constexpr std::size_t FEED_DELEGATIONS_MAX = 400;
inline constexpr std::size_t FEED_REPORTS_MAX = 60;
inline constexpr std::size_t FEED_REPORT_BYTES = 65536;

// Trimmed; none when that is empty or "-".
std::optional<std::string> dash_is_none(std::string_view text);

// A dispatch-log header "## stamp | team | status | title": the stamp's time,
// the team and status trimmed, the title trimmed and unquoted (a " | " in it
// kept). None when it is no header or its stamp does not read.
struct DelegationHeader {
  std::int64_t time = 0;
  std::string team;
  std::string status;
  std::string title;
};
std::optional<DelegationHeader> parse_delegation_header(std::string_view line, std::optional<std::int64_t> utc_offset);

// Every event at or after `since` (Unix seconds): the board's, then the
// dispatch log's, then the reports'. Local stamps convert as in
// parse_local_minute. Only an HQ folder that is not a folder is an error.
Result<FeedEvents> collect_feed_events(const std::filesystem::path& hq, std::int64_t since,
                                       std::optional<std::int64_t> utc_offset = std::nullopt);

// A file's size, change time and status change time (nanoseconds since
// 1970, 0 before it), links followed; none when its status cannot be read.
// The status change time cannot be set back, so a file written again with
// its old change time put back (a copy keeping times, a restored backup)
// still gets a new stamp.
struct FileStamp {
  std::uint64_t size = 0;
  unsigned __int128 modified_ns = 0;
  unsigned __int128 changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& file);

// Whether a stamp may stand for the file's bytes: both times move in steps
// of the kernel's clock tick, so two writes of one size within the last two
// seconds could share a stamp.
bool stamp_settled(const FileStamp& stamp);

}  // namespace tamlix::reports
