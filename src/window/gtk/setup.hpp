#pragma once
// The set-up step: runs once on the main thread when the event loop starts,
// turning the bare windows into the running application.
namespace tamlix::window::gtk {

void run_app_setup();

}  // namespace tamlix::window::gtk
