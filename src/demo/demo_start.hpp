#pragma once
// What set-up does in the demo copy: lays its HQ out again when it has gone,
// and lights the running sample team on the board.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::demo {

// Early in set-up: when the data folder is the demo's, HQ is home/Tamlix-Demo
// and that folder has lost its marker, the old conversation, announced
// reports, browser tabs and runs are removed and the HQ laid out afresh. The
// debug line it wrote, or none when there was nothing to do.
std::optional<std::string> demo_hq_check(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                         const std::string& hq_root);

// Later: with the demo's own folders, writes demo.pid, the sample run's
// request record and board entry for this process. True when the heartbeat
// should run; otherwise the "nothing lit" line has been logged.
bool light_demo(const std::filesystem::path& data_dir, const std::string& hq_root);

// The `demo_state` answer.
struct DemoState {
  bool available = false;
  bool active = false;
  bool tour = false;
};
TAMLIX_RECORD(DemoState,
  (available, req),
  (active, req),
  (tour, req));

DemoState demo_state();

// Removes the demo HQ (when hq_root is the demo's) and demo.pid (when the
// data folder is the demo's); "not the demo" outside the demo copy. The
// caller then quits.
Result<void> demo_leave_files();

}  // namespace tamlix::demo
