#pragma once
// The MCP servers the owner set up for his own Viviro Code and Viviro desktop
// app, which a brain run may bring along: where their configuration files
// are, a bounded read of such a file, the server names of an `mcpServers`
// object, and which names may be passed on (never one of our own servers').
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamlix::context {

// A configuration file larger than this is no file at all.
inline constexpr std::uint64_t kSmallFileCap = 33'554'432;

// The file's bytes, following links; none when it is missing, not a regular
// file, larger than the cap or unreadable.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

// The member names of an object in document order; none for any other value.
std::vector<std::string> object_member_names(const nlohmann::ordered_json& value);

// False for our own servers' names (any ASCII case) and for blank names.
bool owner_mcp_server_kept(std::string_view name);

// Viviro Code's .viviro.json: the one in VIVIRO_CONFIG_DIR when that is given
// and holds a regular file of that name, else the home folder's.
std::filesystem::path viviro_code_config_path(const std::filesystem::path& home,
                                              std::optional<std::string_view> viviro_config_dir);

// The desktop app's viviro_desktop_config.json in its XDG configuration folder:
// XDG_CONFIG_HOME when it is an absolute path, else the home folder's .config.
std::filesystem::path viviro_desktop_config_path(const std::filesystem::path& home,
                                                 std::optional<std::string_view> xdg_config_home);

}  // namespace tamlix::context
