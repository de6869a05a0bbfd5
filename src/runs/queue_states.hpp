#pragma once
// The Queue as the owner's pages show it: QUEUE.md's rows, each dispatched
// row with what the live board says of it (its place in a repository's line,
// the report that landed for it, or the state of the live run working it),
// and every row's plain title from the work-title store.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/records_board.hpp"
#include "core/records_queue.hpp"
#include "core/result.hpp"
#include "reports/work_row.hpp"

namespace tamlix::runs {

// Sets `waiting`, `landed_report` and `run` on the dispatched rows from the
// live board's rows and the team board's events (newest first). A row with a
// landed report gets no run; a row no live run works gets none.
void add_live_states(std::vector<core::QueueItem>& rows, const reports::LiveWork& work,
                     const std::vector<core::StatusEvent>& events);

// read_queue's rows with their live states and titles (a missing title is
// asked for in the background). The live board is read only when a row is
// dispatched.
Result<std::vector<core::QueueItem>> read_queue_shown(const std::filesystem::path& hq,
                                                      const std::filesystem::path& data_folder, std::int64_t limit,
                                                      bool include_dismissed);

}  // namespace tamlix::runs
