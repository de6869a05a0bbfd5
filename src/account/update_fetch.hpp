#pragma once
// Finding, fetching and installing a new version: the signed feed's check,
// the download checked against it, the swap of `current` and the start of
// the new version, the background loop and the owner's notices.
#include <chrono>
#include <optional>
#include <string>

#include "account/update_state.hpp"
#include "core/result.hpp"

namespace tamlix::account {

// Never fails as a call: the state after the check, its failure in `error`.
UpdateState check_update_feed(const UpdateHost& host);

Result<UpdateState> download_update(const UpdateHost& host);
// True when nothing more is owed before the next regular check.
bool auto_download_update(const UpdateHost& host);

// What an install started: the new version's starter, waiting for this process.
struct Handover {
  int starter_pid = -1;
};
// Swaps the staged version in, leaves the hand-off record and starts the new
// version once this process is gone; then quits through the host.
Result<Handover> install_update(const UpdateHost& host);

// The pauses of the background loop.
struct LoopPauses {
  std::chrono::milliseconds first{30'000};
  std::chrono::milliseconds regular{14'400'000};
  std::chrono::milliseconds after_failure{3'600'000};
};
// Runs until the program quits.
void update_loop(const UpdateHost& host, const LoopPauses& pauses = {});
// One pass of the loop: the pause before the next one.
std::chrono::milliseconds update_pass(const UpdateHost& host, const LoopPauses& pauses);

// The owner's own check: a new version found starts its download.
UpdateState update_check_thread(const UpdateHost& host);
// At most one notice to the owner for this version and its kind.
void update_notice_text(const UpdateHost& host);

}  // namespace tamlix::account
