// The entry: chooses a command-line mode or the window run. The window layer
// (GTK and WebKit) is loaded only for the window run, so the modes, above all
// the hooks that start once per agent tool call, never pay for it.
#include <signal.h>

#include <string>
#include <variant>
#include <vector>

#include "core/own_modules.hpp"
#include "guards/startup.hpp"
#include "reflexes/build_reflex.hpp"
#include "shell/entry.hpp"

namespace {

int window_run(int argc, char** argv) {
  auto entry = tamlix::core::own_module_entry(
      {"libtamlix-window.so", "tamlix_window_stamp", "tamlix_window_main", "the window layer"});
  if (!entry) tamlix::guards::startup_failed(entry.error());
  using WindowMain = int (*)(int, char**);
  return reinterpret_cast<WindowMain>(*entry)(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe fails with an error instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Before any window: the build answer compares this with the file on disk later.
  tamlix::reflexes::record_launch();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto outcome = tamlix::shell::select_mode(args);
  if (const int* status = std::get_if<int>(&outcome)) return *status;
  if (auto status = tamlix::shell::hand_over_to_running_copy(args)) return *status;
  return window_run(argc, argv);
}
