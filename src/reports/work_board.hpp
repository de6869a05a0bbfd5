#pragma once
// The "Working on" board: what is being worked on in an HQ right now, run by
// run, computed afresh on every call from the team board, the tail of
// Log/DRAIN.md, the dispatch folders, the reports and the process table.
// Nothing is cached and nothing is written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reports/runs_off_board.hpp"
#include "reports/work_row.hpp"

namespace tamlix::reports {

// What the board takes from areas that build on this one. A source left
// empty adds nothing.
struct BoardSources {
  // QUEUE.md's rows that say dispatched and were not dismissed.
  std::function<std::vector<DispatchedRow>(const std::filesystem::path& hq)> dispatched_rows;
  // Rows for the program's own recorded runs of this HQ.
  std::function<std::vector<WorkRow>(const std::filesystem::path& hq, std::int64_t now)> run_record_rows;
  // The folder that holds the project registry (REGISTRY.md).
  std::function<std::filesystem::path(const std::filesystem::path& hq)> teams_dir;
  // Gives the rows their plain-words titles before the board is answered.
  std::function<void(std::vector<WorkRow>& rows)> title_rows;
};

// The board at `now` (unix seconds). Never fails: whatever is missing or
// unreadable counts as empty.
LiveWork compute_work_at(const std::filesystem::path& hq, std::int64_t now, const BoardSources& sources = {});

// The board now.
LiveWork compute_work(const std::filesystem::path& hq, const BoardSources& sources = {});

// Adds the rows of the program's own runs, each lowering (or starting) its team's summary.
void fold_run_record_rows(LiveWork& work, std::vector<WorkRow> rows);

// The plain-words phrase for a row's state; none for states that have none.
std::optional<std::string> state_words(const WorkRow& row);

}  // namespace tamlix::reports
