#pragma once
// The recording rig in the window run: started by set-up when the rig is on,
// it carries out each op on the rig's own thread, handing every window step
// to the main thread and waiting for it with the op's time limit.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace tamlix::window::gtk {

// The rig is on: its copy keeps out of the task bar and, when asked to, its
// windows out of sight. Main thread, during set-up.
void rig_started(bool hide_windows);
// The window port's picture of a web view (PNG bytes) and its light or dark
// appearance; each waits for the main thread.
Result<std::string> webview_snapshot_png(const std::string& label);
Result<void> webview_set_appearance(const std::string& label, bool dark);

// One op, on the rig thread: its answer or the error sentence.
Result<nlohmann::ordered_json> run_rig_op(const std::filesystem::path& rig_root, const nlohmann::ordered_json& op);

}  // namespace tamlix::window::gtk
