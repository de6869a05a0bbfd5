#pragma once
// The window run's start-up: loads the window module, hands it what the
// areas answer for it, installs its ports for the areas, and on the event
// loop's first turn starts the run's threads in their order.
namespace tamlix::shell {

// Runs the window until the owner quits; the exit status.
int run_window(int argc, char** argv);

}  // namespace tamlix::shell
