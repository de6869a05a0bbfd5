/*
 * Stops a turn at whichever stage it has reached. cancel_turn tries the quick lane's flag first,
 * then the run records, then a busy turn that has no matching record yet. note_stop keeps the last
 * stop under a mutex, and mark_run_cancelled copies its note into a record that doesn't say who
 * stopped it.
 */
#include "turn/cancel.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::turn {
namespace {

std::mutex g_last_stop_mutex;
LastStop g_last_stop;

}  // namespace

LastStop last_stop() {
  std::lock_guard lock(g_last_stop_mutex);
  return g_last_stop;
}

std::string note_stop(std::uint64_t turn_id, std::string_view via) {
  std::string note = fmt::format("{} at {}", via, core::unix_now_secs());
  {
    std::lock_guard lock(g_last_stop_mutex);
    g_last_stop = LastStop{turn_id, note};
  }
  // Set after the note is stored, so code that sees this turn as stopped can already read who
  // asked.
  stopped_turn_id().exchange(turn_id);
  return note;
}

Result<bool> cancel_turn(std::uint64_t turn_id, std::string_view via) {
  core::debug_linef("cancel_turn: turn {} by {}", turn_id, via);
  // Zero stands for the running turn and must not be matched against the quick lane's id.
  if (turn_id != 0 && turn_id == quick_turn_id().load()) {
    quick_cancel().exchange(true);
    return true;
  }
  const auto data = TAMLIX_TRY(core::app_config_dir());
  const auto records = core::list_runs(data);
  const core::RunMeta* chosen = nullptr;
  if (turn_id != 0) {
    // A turn can have several runs (a fresh retry, another brain): the one
    // still running is the one to stop.
    for (const auto& r : records)
      if (r.turn_id == turn_id && (!chosen || r.status == "running")) chosen = &r;
  } else {
    // Without an id the last running record in the list is taken; finished ones are passed over.
    for (const auto& r : records)
      if (r.status == "running") chosen = &r;
  }
  if (!chosen) {
    const std::uint64_t current = current_turn_id().load();
    if ((turn_id == 0 || turn_id == current) && current != 0 && BUSY().load()) {
      note_stop(current, via);
      return true;
    }
    return fail("no run with that id.");
  }
  // A turn whose runs have all finished is found but left unchanged.
  if (chosen->status != "running") return false;
  // The mark goes onto the record as it stands now: what the follow wrote
  // since the listing (the process, the session) is kept.
  const std::string note = note_stop(chosen->turn_id, via);
  const core::RunMeta record = TAMLIX_TRY(runs::update_run_meta(data, chosen->run_id, [&](core::RunMeta& m) {
    m.cancelled = true;
    m.cancelled_by = note;
  }));
  // No process is on the record, so the mark just written is the whole stop.
  if (record.pid == 0) return true;
  // The start time goes along because the system can give a finished process's number to another
  // one.
  return runs::stop_run_process(record.pid, record.pid_started_at);
}

void mark_run_cancelled(core::RunMeta& run) {
  run.cancelled = true;
  if (!run.cancelled_by || run.cancelled_by->empty()) {
    if (auto stop = last_stop(); stop.note) run.cancelled_by = stop.note;
  }
}

// Words other than these three are dropped, so they don't reach the stop note.
std::string stop_via_words(const std::optional<std::string>& via) {
  if (via && (*via == "page" || *via == "popup" || *via == "setup")) return fmt::format("mac {}", *via);
  return "mac";
}

Result<bool> dovrin_cancel(const CancelArgs& args) { return cancel_turn(args.turn_id, stop_via_words(args.via)); }

}  // namespace tamlix::turn
