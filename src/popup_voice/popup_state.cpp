/*
 * Holds the popup's process-wide record and the locked access to its pending reports and wanted
 * height. Each accessor takes one lock and returns copies, so callers never hold a reference into
 * guarded data.
 */
#include "popup_voice/popup_state.hpp"

#include <algorithm>
#include <chrono>

namespace tamlix::popup_voice {

PopupState& popup_state() {
  // Threads of the run may still read it while the process ends.
  static auto* state = new PopupState();
  return *state;
}

std::uint64_t wall_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge number.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void add_pending_report(PopupState& state, PendingReport report) {
  std::lock_guard hold(state.pending_lock);
  // Removing the old entry first moves a report announced again to the newest place, with its new
  // record.
  std::erase_if(state.pending, [&](const PendingReport& p) { return p.report_path == report.report_path; });
  state.pending.push_back(std::move(report));
  // With 11 entries the first, the oldest, is dropped.
  if (state.pending.size() > MAX_PENDING_REPORTS)
    state.pending.erase(state.pending.begin(),
                        state.pending.begin() + static_cast<std::ptrdiff_t>(state.pending.size() - MAX_PENDING_REPORTS));
}

std::vector<PendingReport> pending_reports(PopupState& state) {
  std::lock_guard hold(state.pending_lock);
  return state.pending;
}

void clear_pending_reports(PopupState& state) {
  std::lock_guard hold(state.pending_lock);
  state.pending.clear();
}

void set_wanted_height(PopupState& state, double height) {
  std::lock_guard hold(state.size_lock);
  state.wanted_height = height;
}

double wanted_height(PopupState& state) {
  std::lock_guard hold(state.size_lock);
  return state.wanted_height;
}

}  // namespace tamlix::popup_voice
