#include "platform/terminal.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/brain_path.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/spawn.hpp"
#include "core/sys.hpp"

namespace tamlix::platform {

namespace fs = std::filesystem;

Result<void> run_in_terminal_window(const fs::path& script) {
  const char* path = std::getenv("PATH");
  auto terminal = core::which_in("x-terminal-emulator", path ? path : "", core::home_dir(), core::is_runnable_file);
  if (!terminal) return fail("there is no terminal program (x-terminal-emulator) on this computer");
  const std::string program = terminal->string();
  // A short shell starts the terminal in the background and ends at once: the
  // window belongs to no one here, and nothing is left to reap.
  // The window is his: it outlives this program, so it is not started on the program's road.
  const std::string sh = "/bin/sh";
  const std::string line = "exec \"$0\" -e /bin/sh \"$1\" </dev/null >/dev/null 2>&1 &";
  const std::string file = script.string();
  std::vector<char*> argv{const_cast<char*>(sh.c_str()), const_cast<char*>("-c"), const_cast<char*>(line.c_str()),
                          const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()), nullptr};
  std::vector<std::string> env = core::child_environment({});
  std::vector<char*> envp = core::c_string_list(env);
  const core::SpawnAttrs attrs(POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // Raw: a session of its own and no pipes, which core's process helpers do not offer.
  const int rc = ::posix_spawn(&pid, sh.c_str(), nullptr, attrs.get(), argv.data(), envp.data());
  if (rc != 0) return fail(fmt::format("could not run {}: {}", program, core::os_error_text(rc)));
  // A wait that fails leaves the status 0, as a clean end.
  const int st = core::sys::wait(pid).value_or(0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return fail(fmt::format("could not run {}: the shell that starts it failed", program));
  return {};
}

}  // namespace tamlix::platform
