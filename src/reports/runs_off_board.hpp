#pragma once
// Runs the team board does not show: a dispatched run exists before its
// team-start (waiting for its repository's lock or a free run slot) and after
// its team-end (landing its work, holding the lock). These rows tell waiting
// from working and show what is still landing.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/dispatch_runs.hpp"
#include "reports/status_file.hpp"
#include "reports/task_match.hpp"
#include "reports/team_rows.hpp"
#include "reports/work_row.hpp"

namespace tamlix::reports {

// A QUEUE.md row that says dispatched and was not dismissed.
struct DispatchedRow {
  std::string text;
  std::optional<std::string> team;
  std::optional<std::string> project;
  std::optional<std::string> added;
};

// The dispatched rows of one QUEUE.md with what every board read asks of
// them worked out once: each row's key, and the earlier rows whose text it
// names (same_task_key(key, earlier key)), in ascending order. A queue file
// that has not changed since the last poll is not read or compared again.
struct DispatchedQueue {
  std::vector<DispatchedRow> rows;
  std::vector<TaskKeyPieces> keys;
  std::vector<std::vector<std::uint32_t>> earlier;
  // The rows in the order their board rows of one state go (sort_work_rows).
  std::vector<std::uint32_t> board_order;
};
// `before`, the queue of an earlier read of the same file, lends what it
// worked out for the rows an edit left alone at either end.
std::shared_ptr<const DispatchedQueue> dispatched_queue(std::vector<DispatchedRow> rows,
                                                        const std::shared_ptr<const DispatchedQueue>& before = nullptr);

// A report younger than DONE_FOR_SECS whose process is still there is landing its work.
bool landing_is_busy(std::int64_t report_at, std::int64_t now);

struct OffBoardInputs {
  std::vector<LiveRun> runs;
  std::vector<WaitTicket> tickets;
  std::shared_ptr<const DispatchedQueue> dispatched;  // none: no rows
  std::vector<std::uint32_t> lock_holders;
  std::vector<std::uint32_t> dispatch_pids;
  std::vector<DrainFloorWait> floor_waits;       // from the whole DRAIN.md tail
  std::vector<DrainCapacityWait> capacity_waits;  // likewise
};

// Finishing, waiting and checking rows for what the team board does not
// show, and the run-slot counts waiting rows wait behind.
void add_unstarted(LiveWork& work, const StatusFile& board, const OffBoardInputs& in, const std::filesystem::path& hq,
                   std::int64_t now);

}  // namespace tamlix::reports
