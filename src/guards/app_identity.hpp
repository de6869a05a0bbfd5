#pragma once
// Telling the owner's running program apart from everything else: its data
// folder, its executable, its windowless command-line modes and the markers
// of a process started inside an agent's session.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::guards {

// The switches under which the program runs without a window, in order.
inline constexpr std::array<std::string_view, 10> windowless_mode_switches = {
    "--guard-hook", "--secret-hook", "--backstage",  "--unstick-dock", "--brain-adapter",
    "--app-guide",  "--pack-app",    "--report-notice", "--setup-mcp", "--phone-link"};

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

// Whether an executable path is this program's: a file name beginning
// "tamlix" (any case), as the program is named in its build and install folders.
bool is_app_binary_path(std::string_view path);

// Whether a command line (words split at single spaces) runs a windowless mode
// in its second to fourth word.
bool runs_windowless_mode(std::string_view command_line);

// HOME when set and not empty, else none.
std::optional<std::string> home_from_env();

// The value of an environment variable when it is set and not empty.
std::optional<std::string> env_nonempty(const char* name);

}  // namespace tamlix::guards
