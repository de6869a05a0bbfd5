#pragma once
// The set-up step: runs once on the main thread when the event loop starts,
// turning the bare windows into the running application.
namespace tamlix::shell::window {

void run_app_setup();

}  // namespace tamlix::shell::window
