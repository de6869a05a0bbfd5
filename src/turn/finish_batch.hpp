#pragma once
// Finished reports announced together: while the owner batches finishes, the
// report watcher puts each finished report on a waiting list, and the
// "finish-batch" thread announces the whole list in one line once finishes
// stop coming (90 s after the newest, at most 600 s after the oldest). The
// list is kept in pending-finishes.json too, so that what waits when the
// program closes is announced after the next start.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::turn {

inline constexpr std::int64_t BATCH_TICK_SECS = 5;
inline constexpr std::int64_t BATCH_QUIET_SECS = 90;
inline constexpr std::int64_t BATCH_MAX_WAIT_SECS = 600;
inline constexpr std::size_t BATCH_SUMMARY_CHARS = 220;
inline constexpr std::size_t BATCH_KEEP = 200;
inline constexpr std::string_view kPendingFinishesFile = "pending-finishes.json";

struct PendingFinish {
  std::string report;   // "Log/Reports/{file name}"
  std::string team;     // the display name, may be empty
  std::string summary;  // the reply's Done words, may be empty
  std::int64_t at = 0;  // the watcher pass that queued it
};
TAMLIX_RECORD(PendingFinish, (report, req), (team, req), (summary, req), (at, req));

// Adds one finish unless its report already waits; the list is saved beside
// the transcript. False when it was already waiting.
bool add_pending_finish(const std::filesystem::path& data_folder, PendingFinish finish);
// What waits now, in order.
std::vector<PendingFinish> pending_finishes();
// Reads the saved list back into the waiting list, once per process (the
// first change does it too); saved entries not yet waiting are appended.
void restore_pending_finishes(const std::filesystem::path& data_folder);
// Empties the waiting list in memory, as a new process would find it (tests).
void forget_pending_finishes();

// "One thing finished while you were busy:", "These two are done:", ...
std::string batch_head(std::size_t n);
// "- **{team}**: {summary}" with the team key split and the summary cut to 220.
std::string batch_bullet(const PendingFinish& finish);
// The whole announcement for these finishes.
std::string batch_text(const std::vector<PendingFinish>& finishes);

// One look at the waiting list at `now`: when a batch is due it is announced
// (line, finish-batches.json, links, event) and true comes back; on a failed
// append the entries go back behind any that arrived meanwhile. A batch sent
// brings the popup up through `pop_up` (empty: nothing comes up).
bool finish_batch_tick(const std::filesystem::path& data_folder, std::int64_t now,
                       const std::function<void()>& pop_up);

// The body of the "finish-batch" thread: a tick every 5 s until the run ends.
void run_finish_batches(const std::filesystem::path& data_folder);

}  // namespace tamlix::turn
