#pragma once
// Telling the owner's running program apart from everything else: its data
// folder, its executable, its windowless command-line modes and the markers
// of a process started inside an agent's session.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::guards {

// The switches under which the program runs without a window, in order.
inline constexpr std::array<std::string_view, 11> windowless_mode_switches = {
    "--guard-hook", "--secret-hook", "--backstage",  "--unstick-dock", "--brain-adapter",
    "--app-guide",  "--pack-app",    "--report-notice", "--setup-mcp", "--phone-link", "--sandbox"};

// Environment variables that, set and not empty, mark an agent's session.
inline constexpr std::array<const char*, 7> agent_markers = {
    "VIVIROCODE",      "VIVIRO_CODE_ENTRYPOINT", "CODEX_SANDBOX",   "CODEX_SANDBOX_NETWORK_DISABLED",
    "CODEX_THREAD_ID", "TAMLIX_GUARD_CONFIG",    "TAMLIX_GUARD_RUN"};

// The first agent marker that is set and not empty.
std::optional<std::string_view> first_agent_marker();

// The owner's copy's data folder for a home folder: the user's data folder
// ($XDG_DATA_HOME when absolute, else <home>/.local/share) and "com.tamlix.app".
// Always the owner's folder, also in a named test copy.
std::filesystem::path app_data_dir_path(const std::filesystem::path& home);

// Whether an executable path is this program's: a file name of at least six
// characters beginning "tamlix" (any case, backslashes read as slashes), as
// the program is named in its build and install folders.
bool is_app_binary_path(std::string_view path);

// Whether a command line (words split at single spaces) runs a windowless mode
// in its second to fourth word.
bool runs_windowless_mode(std::string_view command_line);

// HOME when set and not empty, else none.
std::optional<std::string> home_from_env();

using Pid = std::uint32_t;

// The judgement's window on the running system (guards/live_judge.hpp).
struct LiveProbe;

// One or more decimal digits, optionally after one "+", that fit in 32 bits.
std::optional<Pid> parse_pid(std::string_view word);

// What /proc tells of one process: its executable (the link's target, or the
// first argument when the link cannot be read), its arguments joined by
// single spaces, and its TAMLIX_INSTANCE when its environment can be read.
struct ProcessFacts {
  Pid pid = 0;
  std::string exe;
  std::string program;  // the first argument
  std::string command_line;
  std::optional<std::string> instance;
};

// The facts of a running process; none once it is gone or when it has no
// command line (a kernel thread).
std::optional<ProcessFacts> process_facts(Pid pid);

// Whether a process is one of the owner's window copies: this program's
// executable, no windowless mode, no valid test-copy name.
bool is_owner_window_copy(const ProcessFacts& facts);

// The ids of the owner's other running window copies, lowest first; never
// this process.
std::vector<Pid> other_app_copies();

// A fresh live probe, the live guard's only window on the running system for
// one tool call: its list of copies is filled on the first `other_copies` and
// kept for the rest of the call.
LiveProbe live_probe();

// The live probe's operations, each on its own: every running process but
// this one, read from /proc; a variable that is set and valid UTF-8 (small
// files are read with read_small_file of the focus probe).
struct ProcessInfo;
std::vector<ProcessInfo> running_processes();
std::optional<std::string> env_var_text(const std::string& name);

// The value of an environment variable when it is set and not empty.
std::optional<std::string> env_nonempty(const char* name);

}  // namespace tamlix::guards
