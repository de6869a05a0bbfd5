#pragma once
// The window run's start-up: loads the window module, hands it what the
// areas answer for it, installs its ports for the areas, and on the event
// loop's first turn starts the run's threads in their order.
namespace tamlix::shell {

// Runs the window until the owner quits; the exit status.
int run_window(int argc, char** argv);

// Ends the window run with this status, as the module ends it (threads
// stopped and joined); outside a window run the process simply exits.
void leave_window_run(int status);

}  // namespace tamlix::shell
