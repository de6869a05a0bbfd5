#pragma once
// The thread "auth-watch": probes the command-line brains at launch and every
// ten minutes (at once when a check is asked for), follows the sign-in in
// flight until its marker is written or it is given up, and tells the pages.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tamlix::brain_setup {

// Asks the watcher for an immediate check of all three brains.
void wake_auth_watch();

struct WatchLoop {
  std::chrono::steady_clock::time_point next_probe = std::chrono::steady_clock::now();
  bool first = true;
};

// One pass of the loop; answers how long to sleep before the next.
std::chrono::milliseconds auth_watch_pass(const std::filesystem::path& data, const std::filesystem::path& home,
                                          WatchLoop& loop);

// The thread body: passes until the run ends; an unexpected failure of a
// pass restarts the loop after 5 s, at most three times.
void sign_in_watch(const std::filesystem::path& data, const std::filesystem::path& home);

// "TAMLIX_DEBUG auth watcher died: ..." for restart `n` (0 when it gave up).
std::string watcher_death_line(int n, const std::string& cause);

// The exit code a marker holds: a decimal 32-bit integer with an optional
// sign, once trimmed; anything else ("closed") is none.
std::optional<int> marker_exit_code(std::string_view text);

}  // namespace tamlix::brain_setup
