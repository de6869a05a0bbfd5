#pragma once
// The backstage: programs that agents start run on a private X display
// (an Xvfb server started as a child), with a private runtime folder, so
// their windows, focus, sound and desktop links never reach the owner's
// screen. Also the watch over his front window and the desktop lease's
// helpers.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Lays out the stage's own folder inside `base`: a folder named by the hash
// of what it holds, with bin/ and the refusing stand-ins for the programs
// that reach his desktop. Gives its path.
Result<std::filesystem::path> backstage_bin_dir(const std::filesystem::path& base);

// backstage_bin_dir of the stage folder; when that cannot be laid out, of
// "com.tamlix.backstage.<uid>" in the system's temporary folder.
Result<std::filesystem::path> stage_bin();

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

// Lays out the stage and starts the private display.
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

// Whether `pid` is `ancestor` or below it: the walk up the parents takes at
// most 64 steps and ends at an unknown process or a parent id below 2.
bool belongs_to_run(pid_t pid, pid_t ancestor, const std::map<pid_t, pid_t>& parents);

// What the watch asks of the live system; a table, so that it can be run
// against answers given by a test.
struct WatchProbe {
  std::function<std::optional<std::uint64_t>()> front_window;
  std::function<std::optional<pid_t>(std::uint64_t)> window_pid;
  std::function<void(std::uint64_t)> set_front_window;
  std::function<std::map<pid_t, pid_t>()> parents;
  // DISPLAY and WAYLAND_DISPLAY of a process, when they can be read.
  std::function<std::optional<EnvMap>(pid_t)> display_environment;
  std::function<void(pid_t)> kill;
  std::function<void(const std::string&)> say;
  std::function<void()> pause;  // 50 ms
};

// The live answers: his desktop through the platform layer, /proc, SIGKILL
// and standard error.
WatchProbe live_watch_probe();

// Watches the run every 50 ms until `stop` is set. A process of the run that
// became his front window is killed and his previous front window brought
// back; a process of the run pointed back at his display (`owner_display`,
// `owner_wayland`) is killed. Answers whether it stopped a program.
bool front_watch(pid_t child, const std::atomic<bool>& stop, const std::string& owner_display,
                 const std::string& owner_wayland, const WatchProbe& probe);

// The exit status of a waited child: its code, 128 + the signal, 1 otherwise.
int wait_status_code(int status);

}  // namespace tamlix::guards
