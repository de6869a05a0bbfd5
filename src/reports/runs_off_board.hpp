#pragma once
// Runs the team board does not show: a dispatched run exists before its
// team-start (waiting for its repository's lock or a free run slot) and after
// its team-end (landing its work, holding the lock). These rows tell waiting
// from working and show what is still landing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/status_file.hpp"
#include "reports/team_rows.hpp"
#include "reports/work_row.hpp"

namespace tamlix::reports {

// One live run of the kit's dispatch script, from its records in Log/.dispatch.
struct LiveDispatchRun {
  std::uint32_t pid = 0;
  std::optional<std::int64_t> start;  // unix seconds
  std::string request;
  std::optional<std::string> queue_text;  // the queue row it was started for
  std::optional<std::string> team;
  std::vector<std::string> queue_rows;
  std::vector<std::string> batch_items;  // two or more for a batch run
};

// A QUEUE.md row that says dispatched and was not dismissed.
struct DispatchedRow {
  std::string text;
  std::optional<std::string> team;
  std::optional<std::string> project;
  std::optional<std::string> added;
};

// The start the kit records for a process ("Fri Dec 18 03:56:42 2026", local
// time, as `ps -o lstart` writes it), as unix seconds.
std::optional<std::int64_t> parse_process_start(std::string_view text);

// Live dispatch runs from req-<pid>.txt and run-<pid>.queue, by pid: only
// runs whose process is alive and started no later than recorded.
std::vector<LiveDispatchRun> run_queue_files(const std::filesystem::path& hq);

// The pids in the "pid" file of every repo-*.lock.d under Log/.dispatch-state.
std::vector<std::uint32_t> repo_lock_holders(const std::filesystem::path& hq);

// n of every Log/.dispatch/dispatch-<n>.pid whose recorded agent process is
// alive and started when the file says.
std::vector<std::uint32_t> live_dispatch_pid_files(const std::filesystem::path& hq);

// The first 12 hex digits of the SHA-1 of the repo path written one way.
std::string repo_lock_key(std::string_view repo);

// Whether two task texts name the same work.
bool same_task_text(std::string_view a, std::string_view b);
// Whether the run's request or one of its batch items names the same work.
bool row_matches_text(const LiveDispatchRun& run, std::string_view text);

// The event's report path when the report event answers the request,
// directly or as one of a live batch's items.
std::optional<std::string> report_event_answers(const StatusEvent& event, std::string_view request,
                                                const std::vector<LiveDispatchRun>& runs);

// The newest report event at or after `since` that answers the request.
std::optional<std::string> landed_report_since(std::string_view request, const std::optional<std::string>& since,
                                               const std::vector<StatusEvent>& events,
                                               const std::vector<LiveDispatchRun>& runs);

// Whether a board row already stands for a queue row with this text.
bool row_accounts_for_queue_text(const WorkRow& row, std::string_view text, const std::vector<LiveDispatchRun>& runs);

// A report younger than DONE_FOR_SECS whose process is still there is landing its work.
bool landing_is_busy(std::int64_t report_at, std::int64_t now);

struct OffBoardInputs {
  std::vector<LiveDispatchRun> runs;
  std::vector<DispatchedRow> dispatched;
  std::vector<std::uint32_t> lock_holders;
  std::vector<std::uint32_t> dispatch_pids;
  std::vector<std::string> drain_lines;  // the whole DRAIN.md tail
};

// Finishing, waiting and checking rows for what the team board does not
// show, and the run-slot counts waiting rows wait behind.
void add_unstarted(LiveWork& work, const StatusFile& board, const OffBoardInputs& in, const std::filesystem::path& hq,
                   std::int64_t now);

}  // namespace tamlix::reports
