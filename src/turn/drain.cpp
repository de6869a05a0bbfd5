/*
 * Moves the oldest held message from holds.json to the turn door, and puts it back at the front
 * when the door refuses. drain_holds checks the busy flag, lets take_and_send do the exchange
 * under drain_lock, then logs the outcome, runs the report step if no hold waited, or starts a
 * delayed retry. Holds that can be neither sent nor written back stay in memory, keyed by their
 * file's path, until the next drain. launch_drain_holds does the same for holds found at launch,
 * once no recorded run is alive.
 */
#include "turn/drain.hpp"

#include <signal.h>

#include <algorithm>
#include <utility>

#include "core/spawn.hpp"
#include "core/data_dir.hpp"
#include "core/events_records.hpp"
#include "core/files.hpp"
#include "core/threads.hpp"
#include "turn/holds.hpp"

namespace tamlix::turn {

namespace {

namespace fs = std::filesystem;

// Two drains never interleave: held from before holds.json is locked until
// the hold is sent or put back.
std::mutex drain_lock;

// Holds that left holds.json for a turn the door refused and could not be
// written back. Kept here (under the drain lock) and put back at the front
// by the next drain, so a refused hold is never lost.
std::vector<std::pair<fs::path, core::StoredHold>>& stranded_holds() {
  static std::vector<std::pair<fs::path, core::StoredHold>> holds;
  return holds;
}

// Removes and returns only the holds stranded for this path, in their stored order; those of
// another data folder stay. The caller then owns them and must strand them again if it cannot
// write them to the file. Needs drain_lock.
std::vector<core::StoredHold> take_stranded(const fs::path& path) {
  std::vector<core::StoredHold> out;
  auto& all = stranded_holds();
  for (auto it = all.begin(); it != all.end();) {
    if (it->first == path) {
      out.push_back(std::move(it->second));
      it = all.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void strand(const fs::path& path, std::vector<core::StoredHold> holds) {
  auto& all = stranded_holds();
  // In front of any stranded earlier: they go back at the front in this order.
  std::vector<std::pair<fs::path, core::StoredHold>> mine;
  // With X stranded earlier, stranding A and B leaves A, B, X.
  for (auto& h : holds) mine.emplace_back(path, std::move(h));
  all.insert(all.begin(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
}

// Puts the holds at the front of the queue as it is now.
Result<void> put_back(const fs::path& path, const std::vector<core::StoredHold>& front) {
  // The file is read afresh and stays locked until it is written, because holds may have been
  // added since take_and_send let go of it. Those stay behind the returned ones.
  core::FileLock lock = TAMLIX_TRY(core::with_file_lock(path));
  std::vector<core::StoredHold> holds = TAMLIX_TRY(read_holds_for_change(path));
  holds.insert(holds.begin(), front.begin(), front.end());
  return write_holds_file(path, holds);
}

// Steps 3 to 6 under the drain lock: take the oldest hold and hand it to the door.
HoldOutcome take_and_send(const DrainDeps& deps, const fs::path& data) {
  const fs::path path = holds_path(data);
  std::lock_guard hold_drain(drain_lock);
  std::vector<core::StoredHold> stranded = take_stranded(path);
  core::StoredHold first;
  {
    // The block ends before the door is asked, which frees the file lock: put_back has to take it
    // again. drain_lock stays held throughout, so no other drain can send a later hold in the
    // meantime.
    auto lock = core::with_file_lock(path);
    if (!lock) {
      strand(path, std::move(stranded));
      return DrainFailed{lock.error()};
    }
    auto queue = read_holds_for_change(path);
    if (!queue) {
      strand(path, std::move(stranded));
      return DrainFailed{queue.error()};
    }
    // Stranded holds are copied, not moved, so the list is still whole if the write below fails.
    // With A stranded and B, C in the file, A is sent and B, C are written.
    queue->insert(queue->begin(), stranded.begin(), stranded.end());
    if (queue->empty()) return DrainNothing{};
    first = queue->front();
    queue->erase(queue->begin());
    // The hold leaves the file before the door sees it, so a message whose turn has started cannot
    // be drained a second time.
    if (auto written = write_holds_file(path, *queue); !written) {
      strand(path, std::move(stranded));
      return DrainFailed{written.error()};
    }
  }
  core::emit_holds_changed(data);
  auto turn = deps.start_turn(first.text, first.id, first.ask_id);
  if (turn) return DrainSent{first.id, *turn};
  // Only this hold needs to go back: any other stranded ones reached the file with the write
  // above. If this write fails too, memory keeps it for the next drain.
  if (auto back = put_back(path, {first}); !back) {
    strand(path, {first});
    return DrainFailed{back.error()};
  }
  return DrainLeftInLine{turn.error()};
}

Result<fs::path> drain_data_folder(const DrainDeps& deps) {
  if (deps.data_folder) return deps.data_folder();
  return core::app_config_dir();
}

}  // namespace

// The cap at 30 keeps the shift within 64 bits for a large attempt.
std::string retry_delay_text(std::uint32_t attempt) { return fmt::format("{}s", 2ULL << std::min(attempt, 30U)); }

HoldOutcome drain_holds(const DrainDeps& deps, std::uint32_t attempt) {
  // A busy answer schedules no retry. The flag can still be taken right after this check; the door
  // then refuses and the hold goes back in line.
  if (deps.busy && deps.busy()) return DrainBusy{};
  HoldOutcome outcome = DrainNothing{};
  auto data = drain_data_folder(deps);
  if (!data) {
    core::debug_line(fmt::format("holds: no config dir ({})", data.error()));
    outcome = DrainFailed{data.error()};
  } else {
    outcome = take_and_send(deps, *data);
    if (const auto* failed = std::get_if<DrainFailed>(&outcome)) {
      core::debug_line(fmt::format("holds: could not drain ({})", failed->error));
    } else if (const auto* left = std::get_if<DrainLeftInLine>(&outcome)) {
      // take_and_send announced the queue without the hold; now that it is back, listeners have to
      // be told again.
      core::emit_holds_changed(*data);
      core::debug_line(fmt::format("holds: left in line ({})", left->refusal));
    } else if (const auto* sent = std::get_if<DrainSent>(&outcome)) {
      core::debug_line(fmt::format("holds: {} sent as turn {}", sent->hold_id, sent->turn_id));
    } else if (deps.report_step) {
      // Reached only for DrainNothing, so held messages go ahead of report turns. drain_lock is
      // already free here.
      deps.report_step();
    }
  }
  const bool retry_kind = std::holds_alternative<DrainFailed>(outcome) || std::holds_alternative<DrainLeftInLine>(outcome);
  // No retry while a turn is running. Attempts 0 to 3 may each schedule one more, so a drain from
  // outside is followed by four retries at most.
  if (retry_kind && !(deps.busy && deps.busy()) && attempt <= 3) {
    // With the default unit, attempt 0 waits 2 s, 1 waits 4 s, 2 waits 8 s and 3 waits 16 s.
    const auto delay = deps.retry_unit * (2LL << attempt);
    core::debug_line(fmt::format("holds: retrying the drain in {} (attempt {})", retry_delay_text(attempt), attempt + 1));
    // The thread outlives this call, so it takes its own copy of deps; whatever the functions in
    // it refer to must live as long. Quitting during the sleep drops the retry.
    auto started = core::start_detached("dovrin-drain-retry", [deps, delay, attempt] {
      if (core::sleep_unless_quitting(std::chrono::duration_cast<std::chrono::milliseconds>(delay)))
        (void)drain_holds(deps, attempt + 1);
    });
    if (!started) core::debug_line(fmt::format("holds: no retry thread ({})", started.error()));
  }
  return outcome;
}

void launch_drain_holds(const DrainDeps& deps, const LaunchDrainTimes& times) {
  if (!core::sleep_unless_quitting(times.first_sleep)) return;
  auto data = drain_data_folder(deps);
  if (!data) return;
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    auto holds = list_holds(holds_path(*data));
    if (!holds) {
      core::debug_line(fmt::format("holds: launch drain cannot read holds ({})", holds.error()));
      return;
    }
    const auto records = runs::running_runs(*data);
    const bool live =
        std::any_of(records.begin(), records.end(), [](const core::RunMeta& r) { return core::process_exists(r.pid); });
    // Nothing is left to do when the holds are gone or a turn has begun.
    if (holds->empty() || (deps.busy && deps.busy())) return;
    if (!live) {
      (void)drain_holds(deps, 0);
      return;
    }
    // Tested after the liveness check, so a run that has ended by the last look still lets the
    // holds go. The limit counts from after the first sleep.
    if (std::chrono::steady_clock::now() - start >= times.give_up) {
      core::debug_line("holds: launch drain gave up waiting on a live run");
      return;
    }
    if (!core::sleep_unless_quitting(times.poll)) return;
  }
}

std::string report_boundary_text(const ReportBoundary& b) {
  if (std::holds_alternative<BoundaryWaitingOnHim>(b)) return "WaitingOnHim";
  if (const auto* s = std::get_if<BoundaryStarted>(&b)) return fmt::format("Started({})", s->turn_id);
  if (std::holds_alternative<BoundaryBackInLine>(b)) return "BackInLine";
  return "Nothing";
}

}  // namespace tamlix::turn
