#pragma once
// The work board's rows that come from the team board: each team's live runs,
// its dispatches whose process is gone, and its runs that ended in the last
// half hour with the reason they ended. Also the few DRAIN.md lines these
// rows lean on, the disk-full marker, and the late step that gives rows
// without a project the project of a dated signal.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reports/drain_log.hpp"
#include "reports/status_file.hpp"
#include "reports/team_liveness.hpp"
#include "reports/work_row.hpp"

namespace tamlix::reports {

// Ended runs stay on the board this long after their end.
inline constexpr std::int64_t DONE_FOR_SECS = 1800;

// The last `max_bytes` of Log/DRAIN.md split into lines: when the file is
// longer, everything up to and including the first line feed is dropped (a
// cut line). Bytes that are not UTF-8 are replaced. Empty when unreadable.
std::vector<std::string> drain_tail_lines(const std::filesystem::path& hq, std::size_t max_bytes = 65536);

// None when Log/.disk-full does not exist; else its first line's stamp and
// the amount free before the word "free", each when it reads as one.
std::optional<DiskFull> disk_full_marker(const std::filesystem::path& hq);

// The text trimmed, or none when nothing is left.
std::optional<std::string> trimmed_or_none(std::string_view text);
// The report a "report" event names; none when it names none (or "-").
std::optional<std::string> event_report(const core::StatusEvent& e);

// The died line of this team for exactly this task nearest in time, within
// 120 s (on a tie the earlier line).
const DrainDeath* drain_died_match(const std::vector<DrainDeath>& lines, std::string_view team,
                                      std::string_view task, std::int64_t at);

// Where a row ran from and to, kept beside it while its team is processed.
struct RowSpan {
  std::optional<std::int64_t> start;
  std::int64_t end = 0;
};

struct TeamRowsOut {
  std::vector<WorkRow> rows;
  std::vector<RowSpan> spans;  // one per row
};

void ended_run_row(TeamRowsOut& out, std::string_view team, const core::StatusEvent* dispatch, std::string_view task,
                   std::int64_t end, std::string_view died_how, std::string died_reason,
                   std::optional<std::uint32_t> pid, bool held);

void team_run_rows(TeamRowsOut& out, const std::string& key, const TeamStatus& team, const TeamLiveness& liveness,
                   const std::vector<core::StatusEvent>& events, const std::vector<DrainFloorWait>& waiting,
                   const std::vector<DrainDeath>& died, bool disk_marker, std::int64_t now,
                   const std::vector<std::uint32_t>& family);

// The board's skeleton from the team board: rows in board order, the team
// and project summaries, `checked_at` and the disk marker.
LiveWork team_rows(const StatusFile& board, std::int64_t now, const std::vector<DrainFloorWait>& waiting,
                   const std::vector<DrainDeath>& died, std::optional<DiskFull> disk);

// A dated sign that some project was being worked on.
struct ProjectSignal {
  std::string slug;
  std::int64_t stamp = 0;
};

// Gives a row without a project the slug of a signal that falls into it
// alone; a row that two signals claim keeps none.
void attribute_projects(std::vector<WorkRow>& rows, const std::vector<ProjectSignal>& signals,
                        std::map<std::string, TeamWork>& teams, std::map<std::string, ProjectWork>& projects,
                        std::int64_t now);

// Adds the item to a sorted list once.
void add_sorted_once(std::vector<std::string>& list, const std::string& item);

}  // namespace tamlix::reports
