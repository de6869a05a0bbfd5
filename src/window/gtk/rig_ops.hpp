#pragma once
// The recording rig in the window run: started by set-up when the rig is on,
// it carries out each op on the rig's own thread, handing every window step
// to the main thread and waiting for it with the op's time limit.
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "rig/recording_rig.hpp"

namespace tamlix::window::gtk {

// Creates the rig folders, hides the windows when asked to, and starts the
// rig's thread. Main thread, during set-up.
void start_recording_rig();
// Gives the platform layer the pictures of web views that the rig takes.
void install_view_snapshot();

// One op, on the rig thread: its answer or the error sentence.
Result<nlohmann::ordered_json> run_rig_op(const rig::RigFolders& folders, const nlohmann::ordered_json& op);

}  // namespace tamlix::window::gtk
