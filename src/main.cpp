// The entry: chooses a command-line mode or the window run. The window layer
// (GTK and WebKit) is loaded only for the window run, so the modes, above all
// the hooks that start once per agent tool call, never pay for it.
#include <malloc.h>
#include <signal.h>

#include <string>
#include <variant>
#include <vector>

#include "reflexes/build_reflex.hpp"
#include "shell/entry.hpp"
#include "shell/window_run.hpp"

int main(int argc, char** argv) {
  // Turns, jobs and reads run on short-lived threads, and glibc gives each
  // new thread an arena of its own (up to eight per core) that keeps what it
  // freed: the program grew by tens of kilobytes a turn for as long as it
  // ran. Its threads mostly wait on files and children, so a few arenas serve.
  mallopt(M_ARENA_MAX, 4);
  // A write to a closed pipe fails with an error instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Before any window: the build answer compares this with the file on disk later.
  tamlix::reflexes::record_launch();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto outcome = tamlix::shell::select_mode(args);
  if (const int* status = std::get_if<int>(&outcome)) return *status;
  if (auto status = tamlix::shell::hand_over_to_running_copy(args)) return *status;
  return tamlix::shell::run_window(argc, argv);
}
