#pragma once
// Which of Blender, Unity and Unreal Engine a message names, and how far each
// one's MCP connector is from working: whether the owner's brain reaches its
// server, and whether the program's own part is in place on this computer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/design_need.hpp"
#include "core/settings.hpp"

namespace tamlix::design_docs {

// ---- The brains' servers ----

struct ConfiguredServer {
  std::string name;
  std::vector<std::string> args;
  std::optional<std::string> command;
  std::optional<std::string> url;
};
struct ConfiguredServers {
  std::vector<ConfiguredServer> viviro;
  std::vector<ConfiguredServer> codex;
  std::vector<ConfiguredServer> agy;
};

bool server_is_for_tool(core::DesignTool tool, const ConfiguredServer& server);
using CommandRunnable = std::function<bool(std::string_view command)>;
bool server_usable(const ConfiguredServer& server, const CommandRunnable& runnable);
bool has_usable_server(const std::vector<ConfiguredServer>& servers, core::DesignTool tool,
                       const CommandRunnable& runnable);
// Whether a usable server for the tool stands that registering `command`
// with `args` would not replace: the same command (with no args or these
// args), one reached by url, or another program than this bridge's earlier ones.
bool already_has_server(const std::vector<ConfiguredServer>& servers, core::DesignTool tool, std::string_view command,
                        const std::vector<std::string>& args, const std::vector<std::string>& earlier,
                        const CommandRunnable& runnable);
// Whether the server is this tool's, started the earlier way (one of the
// earlier commands, with no args or with the tool's package among them).
bool server_entry_needs_move(core::DesignTool tool, const std::vector<std::string>& earlier,
                             const ConfiguredServer& server);
// Whether the address parses as a URL with exactly this host.
bool url_host_is(std::string_view url, std::string_view host);
// Antigravity's MCP configuration in the home folder.
std::filesystem::path agy_mcp_config_path(const std::filesystem::path& home);

// ---- Detection ----

// The tools the message names, blender, unity, unreal in that order.
std::vector<core::DesignTool> named_design_tools(std::string_view message);
std::string_view design_tool_label(core::DesignTool tool);

bool manifest_has_unity_mcp(std::string_view manifest);
bool uproject_plugin_enabled(std::string_view uproject, std::string_view plugin);
// Both Python plug-ins of the .uproject are on.
bool uproject_python_plugins_on(std::string_view uproject);
std::optional<std::string> ini_value(std::string_view ini, std::string_view header, std::string_view key);
std::vector<std::string> blender_config_versions(const std::filesystem::path& settings);
// Blender's settings folders: ${XDG_CONFIG_HOME:-~/.config}/blender, then flatpak's.
std::vector<std::filesystem::path> blender_settings_dirs(const std::filesystem::path& home);
// Blender on PATH, then /usr/bin, /snap/bin and /opt/blender*/.
std::optional<std::filesystem::path> find_blender(const std::optional<std::string>& path_env);
std::optional<std::filesystem::path> find_blender_addon(const std::filesystem::path& version_dir);
std::optional<std::filesystem::path> find_uproject(const std::filesystem::path& folder);
bool is_design_project(core::DesignTool tool, const std::filesystem::path& folder);
std::optional<std::filesystem::path> find_design_project(core::DesignTool tool, std::string_view message,
                                                         const std::vector<std::filesystem::path>& roots,
                                                         const std::function<bool(std::string_view)>& skipped_dir);

// What the status takes from areas above this one.
struct DesignStatusSteps {
  std::function<ConfiguredServers(const std::filesystem::path& home, const std::string& hq_root)> configured;
  CommandRunnable runnable;
  // The folder catalog's folders (of every entry).
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path& data_dir, const std::string& hq_root,
                                                   const std::filesystem::path& home)>
      catalog_folders;
  // Folder names the project search passes over.
  std::function<bool(std::string_view name)> skipped_dir;
  // A configuration file's text in whichever of UTF-8 and UTF-16 it is in.
  std::function<std::optional<std::string>(const std::filesystem::path& file)> read_text;
  std::optional<std::string> path_env;
};

// The catalog's folders sorted by their text, then HQ's projects folder.
std::vector<std::filesystem::path> candidate_project_roots(const std::filesystem::path& data_dir,
                                                           const std::string& hq_root,
                                                           const std::filesystem::path& home,
                                                           const DesignStatusSteps& steps);
core::Brain current_brain_kind(const std::filesystem::path& data_dir, const std::filesystem::path& home);

// One Need per tool the message names; nothing read when it names none.
std::vector<core::Need> design_mcp_status(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                          std::string_view message, const DesignStatusSteps& steps);

}  // namespace tamlix::design_docs
