#pragma once
// The "Working on" board: what is being worked on in an HQ right now, run by
// run, computed afresh on every call from the team board, the tail of
// Log/DRAIN.md, the dispatch folders, QUEUE.md's dispatched rows, the
// project registry, the reports, the program's own background runs and the
// process table. Nothing is written; only the last read of the queue is
// kept between polls.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "reports/runs_off_board.hpp"
#include "reports/work_row.hpp"

namespace tamlix::runs {

// The board at `now` (unix seconds). Never fails: whatever is missing or
// unreadable counts as empty.
reports::LiveWork compute_work_at(const std::filesystem::path& hq, std::int64_t now);

// The board now.
reports::LiveWork compute_work(const std::filesystem::path& hq);

// Adds the rows of the program's own runs, each lowering (or starting) its team's summary.
void fold_run_record_rows(reports::LiveWork& work, std::vector<reports::WorkRow> rows);

}  // namespace tamlix::runs
