#pragma once
// The design tools' MCP servers. Blender's and Unreal's run from a Python
// environment of their own, made with the system's python3 -m venv and
// filled by pip from a lock in which every package carries its SHA-256
// hashes, rebuilt only when that lock changes; a lock without its hashes is
// never installed. Unity's starts through uv's tool runner with a pinned
// version. Around it: the timed runner for every outside program here,
// registering a server with the brains that hold MCP servers, the whole
// install of a connector, and the launch move of older bridges onto their
// pinned environments.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/script_run.hpp"
#include "core/blocking_work.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"
#include "design_docs/design_mcp.hpp"

namespace tamlix::design_docs {

// A program and its arguments.
struct ServerCommand {
  std::string program;
  std::vector<std::string> args;
};

// Runs the program with empty input and a limit, in `folder` when given,
// with the environment pairs set; its output (standard output, then error)
// or "exit {code}: {tail}" / "still running after {} s: {tail}".
// `contain`, when given, changes the command to start inside a sandbox.
Result<std::string> run_python_utf8(const ServerCommand& command, std::chrono::seconds limit,
                                    const std::vector<std::pair<std::string, std::string>>& env = {},
                                    const std::filesystem::path& folder = {},
                                    const std::function<void(core::Command&)>& contain = {});
// Trimmed, then its last 600 characters.
std::string output_tail(std::string_view text);

std::string_view design_server_name(core::DesignTool tool);
std::vector<std::pair<std::string, std::string>> design_server_env(core::DesignTool tool);
// The Python package of the tool's server and the program it installs.
std::string_view design_package(core::DesignTool tool);
std::string_view design_package_version(core::DesignTool tool);
std::string_view design_server_program(core::DesignTool tool);

// The lock the program carries for the tool's environment.
std::string design_lock_text(core::DesignTool tool);
// Whether every requirement of the lock carries a SHA-256 hash.
bool lock_has_hashes(std::string_view lock);
// Why this lock cannot be installed (Blender and Unreal need every hash);
// none when it can, and always none for Unity.
std::optional<std::string> install_blocked(core::DesignTool tool, std::string_view lock);
// The same for the lock this build carries.
std::optional<std::string> design_install_blocked(core::DesignTool tool);
std::string lock_digest(std::string_view lock);
std::filesystem::path bridge_env_dir(const std::filesystem::path& data_dir, core::DesignTool tool);
std::filesystem::path bridge_server_path(const std::filesystem::path& env, std::string_view program);

// What the bridges take from areas above this one; tests hand in their own.
struct BridgeSteps {
  // The python3 that makes the environments (it must have venv).
  std::function<std::optional<std::filesystem::path>()> python;
  // The uv program whose tool runner starts Unity's server, or why there is none.
  std::function<Result<std::filesystem::path>()> uv;
  std::function<std::string(core::DesignTool)> lock_text = design_lock_text;
  // Where pip takes packages from beside its index (tests: --no-index --find-links).
  std::vector<std::string> pip_sources;
  // The programs that started the tool's server before it was pinned.
  std::function<std::vector<std::string>(core::DesignTool)> earlier;
  // A brain's own program (viviro, codex, gemini for agy).
  std::function<std::optional<std::filesystem::path>(core::Brain)> find_cli;
  // A run of that program changed to start inside a sandbox in which only
  // its own settings of tool servers can be written.
  std::function<void(core::Command&, core::Brain)> contain_cli;
  // The project, catalog and server look-ups of the status.
  DesignStatusSteps status;
  // Limits of the long runs.
  std::chrono::seconds venv_limit{600}, pip_limit{900}, fetch_limit{600}, brain_limit{60}, addon_limit{300};
};

bool pinned_env_current(const std::filesystem::path& data_dir, core::DesignTool tool, const BridgeSteps& steps);
// The tool's server command, building its environment first when it is absent or stale.
Result<ServerCommand> design_python_env(const std::filesystem::path& data_dir, core::DesignTool tool,
                                        const BridgeSteps& steps);

// Lines for the owner and whether every step went.
struct BridgeReport {
  std::vector<std::string> lines;
  bool ok = true;
};

void register_mcp_with_brains(core::DesignTool tool, const std::filesystem::path& data_dir,
                              const std::filesystem::path& home, const std::string& project,
                              const ServerCommand& server, BridgeReport& report, const BridgeSteps& steps);

// The whole connector: server, brains, the program's own part, what still
// reads as not done. Never fails as a whole.
core::DesignDone setup_design_tools(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                    core::DesignTool tool, const std::optional<std::filesystem::path>& project,
                                    std::string_view text, const BridgeSteps& steps);

// The launch pass: brains still on a bridge's earlier form are moved onto
// the pinned server, and an environment whose lock changed is built again.
// It never enables a program's port or remote execution.
void move_to_pinned_servers(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                            const BridgeSteps& steps);

}  // namespace tamlix::design_docs
