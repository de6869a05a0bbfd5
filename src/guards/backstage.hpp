#pragma once
// The backstage: programs that agents start run on a private X display
// (an Xvfb server started as a child), with a private runtime folder, so
// their windows, focus, sound and desktop links never reach the owner's
// screen. Also the desktop lease and the owner's idle time.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tamlix::guards {

using EnvMap = std::map<std::string, std::string>;

// This process's environment as a map.
EnvMap current_environment();
// "NAME=value" entries for exec.
std::vector<std::string> environment_entries(const EnvMap& env);

// The stage folder: the user's cache folder ($XDG_CACHE_HOME, else
// <home>/.cache) joined with "com.tamlix.backstage".
std::filesystem::path backstage_caches_dir();

// True only when TAMLIX_BACKSTAGE is exactly "1".
bool backstage_enabled();

// Whether this process already runs on a stage's private display.
bool on_private_display();

// A stage ready for one run: its folder with the refusing command stubs, and
// the private display with the runtime folder its programs get.
struct Stage {
  std::filesystem::path folder;
  std::filesystem::path bin;
  std::filesystem::path runtime_dir;
  std::string display;  // ":N"
  pid_t server = -1;    // the Xvfb child
};

// Lays out the stage folder and starts the private display.
Result<Stage> prepare_stage();

// Stops the private display and removes the stage's runtime folder.
void close_stage(Stage& stage);

// Puts the stage environment on a child's environment.
void backstage_shell_env(EnvMap& env, const Stage& stage);

// Starts the program (searched on PATH) as the leader of a new process group
// with this environment; standard streams are inherited.
Result<pid_t> spawn_in_group(const std::vector<std::string>& argv, const EnvMap& env);

// spawn_in_group that also forwards SIGTERM, SIGINT and SIGHUP to the child's
// group (and stops the stage's display) before ending this process.
Result<pid_t> spawn_on_stage(const std::vector<std::string>& argv, const EnvMap& env, pid_t display_server);

// Watches the child's processes every 50 ms until `stop` is set; a process of
// the run that was pointed back at the owner's own display is killed. Answers
// whether it had to act. `owner_display` and `owner_wayland` are the owner's.
bool watch_stage_child(pid_t child, const std::atomic<bool>& stop, const std::string& owner_display,
                       const std::string& owner_wayland);

// Seconds since the owner's last key press, click or pointer move on his X
// display, or none when no display can tell.
std::optional<double> seconds_since_input();

// The exit status of a waited child: its code, 128 + the signal, 1 otherwise.
int wait_status_code(int status);

}  // namespace tamlix::guards
