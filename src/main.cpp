// The entry: chooses a command-line mode or the window run. The window layer
// (GTK and WebKit) is loaded only for the window run, so the modes, above all
// the hooks that start once per agent tool call, never pay for it.
#include <dlfcn.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "build_info.hpp"
#include "guards/startup.hpp"
#include "reflexes/build_reflex.hpp"
#include "shell/entry.hpp"

namespace {

int window_run(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) tamlix::guards::startup_failed(fmt::format("could not find this program's own file: {}", ec.message()));
  const std::filesystem::path module = exe.parent_path() / "libtamlix-window.so";
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) tamlix::guards::startup_failed(fmt::format("could not load the window layer: {}", ::dlerror()));
  const auto* stamp = static_cast<const char*>(::dlsym(handle, "tamlix_window_stamp"));
  if (!stamp || std::string_view(stamp) != TAMLIX_BUILD_STAMP)
    tamlix::guards::startup_failed(fmt::format("the window layer beside this program is from another build ({}; this "
                                               "program is {})",
                                               stamp ? stamp : "no stamp", TAMLIX_BUILD_STAMP));
  using WindowMain = int (*)(int, char**);
  auto window_main = reinterpret_cast<WindowMain>(::dlsym(handle, "tamlix_window_main"));
  if (!window_main) tamlix::guards::startup_failed(fmt::format("the window layer has no entry: {}", ::dlerror()));
  return window_main(argc, argv);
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
