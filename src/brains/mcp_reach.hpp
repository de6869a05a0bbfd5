#pragma once
// The owner's own MCP servers brought along to a Codex turn: his servers for
// Viviro Code and the Viviro desktop app, what Codex's config.toml already
// names, and the `-c` overrides and environment that put the same tools in
// Codex's reach. Secret values travel only in Codex's environment.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamlix::brains {

// A configuration file larger than this is no file at all.
inline constexpr std::uint64_t kSmallFileCap = 33'554'432;

// The file's bytes, following links; none when it is missing, not a regular
// file, larger than the cap or unreadable.
std::optional<std::string> read_small_file(const std::filesystem::path& path);
// The same, and none unless the bytes are UTF-8 text.
std::optional<std::string> page_maker_read(const std::filesystem::path& path);

// Viviro Code's .viviro.json: the one in VIVIRO_CONFIG_DIR when that is given
// and holds a regular file of that name, else the home folder's.
std::filesystem::path viviro_code_config_path(const std::filesystem::path& home,
                                              std::optional<std::string_view> viviro_config_dir);
// The desktop app's viviro_desktop_config.json in its XDG configuration folder:
// XDG_CONFIG_HOME when it is an absolute path, else the home folder's .config.
std::filesystem::path viviro_desktop_config_path(const std::filesystem::path& home,
                                                 std::optional<std::string_view> xdg_config_home);

using NamedValues = std::vector<std::pair<std::string, std::string>>;

struct OwnerMcpServer {
  std::string name;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  NamedValues env;
  std::optional<std::string> url;
  NamedValues headers;
};

// A variable of this process's environment; none when it is not set.
std::optional<std::string> env_text(const char* name);

// Whether the name is one of this program's own servers' (any ASCII case).
bool is_own_server(std::string_view name);

// Every character but ASCII letters, digits and "-" as "_".
std::string mcp_name_slug(std::string_view name);

// The owner's servers: the user file's project entry for `cwd`, its top-level
// servers, then the desktop app's; unique by slug (any ASCII case, first
// kept), never one of our own servers. A text that is not JSON adds nothing.
std::vector<OwnerMcpServer> viviro_mcp_servers(const std::optional<std::string>& user_text,
                                               const std::optional<std::string>& desktop_text, std::string_view cwd);

// Whether a server's command can be found: an absolute path exists, a
// relative path exists below an absolute `cwd` (true without one), a bare
// name is in a folder of `search_path`.
bool mcp_command_found(std::string_view command, const std::optional<std::string>& cwd, std::string_view search_path);

struct CodexMcpEntry {
  std::string name;
  std::optional<std::string> command;
  std::optional<std::string> cwd;
  bool enabled = true;
};

// The parts of a dotted TOML key or table header; quotes are dropped and a
// "." inside them kept.
std::vector<std::string> toml_key_path(std::string_view text);
// A single- or double-quoted TOML string's content; none for anything else.
std::optional<std::string> toml_string_value(std::string_view text);
// The name bare when it is a bare TOML key, else as a quoted key.
std::string toml_key(std::string_view name);
// The servers config.toml names under mcp_servers, in order of first mention.
std::vector<CodexMcpEntry> codex_mcp_entries(std::string_view toml);

struct McpOverride {
  std::string text;  // one `-c` value
  NamedValues env;   // what it needs in Codex's environment
};
// A server's whole definition under `key`; header values go to environment
// variables named from `serial` and the header's index.
McpOverride codex_mcp_definition(const OwnerMcpServer& server, std::string_view key, std::size_t serial);

struct McpCarry {
  std::vector<std::string> args;  // pairs of "-c" and an override
  NamedValues env;
};
// The carry-over from the texts already read: Viviro's two files and Codex's config.toml.
McpCarry codex_mcp_carry(const std::vector<OwnerMcpServer>& owners, std::string_view codex_toml,
                         std::string_view search_path);
// The same, reading the files of this home folder (VIVIRO_CONFIG_DIR,
// XDG_CONFIG_HOME and CODEX_HOME honoured).
McpCarry owner_mcp_for_codex(const std::filesystem::path& home, std::string_view cwd, std::string_view search_path);

}  // namespace tamlix::brains
