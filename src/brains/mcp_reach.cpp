#include "brains/mcp_reach.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "brains/codex_catalog.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/brain_deny.hpp"
#include "guards/outward_names.hpp"

namespace tamlix::brains {
namespace fs = std::filesystem;
using core::json::Json;

namespace {

constexpr std::array<std::string_view, 3> kOwnServers = {"tessmoor", "tamlix_browser", "tamlix_gate"};
constexpr std::array<std::string_view, 11> kSystemVariables = {
    "PATH", "HOME", "USERPROFILE", "SYSTEMROOT", "APPDATA", "LOCALAPPDATA", "TEMP", "TMP", "TMPDIR", "PATHEXT", "COMSPEC"};

bool same_ascii(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

bool is_system_variable(std::string_view name) {
  return std::ranges::any_of(kSystemVariables, [&](std::string_view v) { return same_ascii(name, v); });
}

bool is_plain_file(const fs::path& path) {
  auto st = core::sys::stat(path, true);
  return st && S_ISREG(st->st_mode);
}

std::string toml_text(std::string_view text) { return guards::toml_quote(text); }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::optional<std::string> string_at(const core::json::Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

NamedValues string_members(const core::json::Json& object, const char* key) {
  NamedValues out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return out;
  for (const auto& [name, value] : it->items())
    if (value.is_string()) out.emplace_back(name, value.get<std::string>());
  return out;
}

// A string member that is not blank, as written.
std::optional<std::string> filled_at(const core::json::Json& object, const char* key) {
  auto text = string_at(object, key);
  if (!text || core::trim_text(*text).empty()) return std::nullopt;
  return text;
}

// None for an entry that names neither a program nor an http(s) address.
std::optional<OwnerMcpServer> server_of(const std::string& name, const core::json::Json& value) {
  OwnerMcpServer s;
  s.name = name;
  if (!value.is_object()) return std::nullopt;
  s.command = filled_at(value, "command");
  s.cwd = filled_at(value, "cwd");
  s.url = filled_at(value, "url");
  if (s.url && !s.url->starts_with("http://") && !s.url->starts_with("https://")) s.url.reset();
  if (!s.command && !s.url) return std::nullopt;
  if (const auto args = value.find("args"); args != value.end() && args->is_array())
    for (const core::json::Json& a : *args)
      if (a.is_string()) s.args.push_back(a.get<std::string>());
  s.env = string_members(value, "env");
  s.headers = string_members(value, "headers");
  return s;
}

std::string normal_folder(std::string_view path) {
  std::string text = fs::path(std::string(path)).lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

void add_servers(const core::json::Json& holder, std::vector<OwnerMcpServer>& kept) {
  if (!holder.is_object()) return;
  const auto servers = holder.find("mcpServers");
  if (servers == holder.end() || !servers->is_object()) return;
  for (const auto& [name, value] : servers->items()) {
    const std::string slug = mcp_name_slug(name);
    // Our own servers' names are the runs' own; a blank name names nothing.
    if (is_own_server(slug) || core::trim_text(name).empty()) continue;
    auto server = server_of(name, value);
    if (!server) continue;
    if (std::ranges::any_of(kept, [&](const OwnerMcpServer& k) { return same_ascii(mcp_name_slug(k.name), slug); }))
      continue;
    kept.push_back(std::move(*server));
  }
}

// The line up to its first "#" outside a quoted run.
std::string_view without_comment(std::string_view line) {
  char open = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (open) {
      if (c == open) open = 0;
    } else if (c == '\'' || c == '"') {
      open = c;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

CodexMcpEntry& entry_named(std::vector<CodexMcpEntry>& entries, const std::string& name) {
  const auto it = std::ranges::find(entries, name, &CodexMcpEntry::name);
  if (it != entries.end()) return *it;
  CodexMcpEntry& added = entries.emplace_back();
  added.name = name;
  return added;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool is_own_server(std::string_view name) {
  return std::ranges::any_of(kOwnServers, [&](std::string_view own) { return same_ascii(name, own); });
}

std::optional<std::string> read_small_file(const fs::path& path) {
  // Non-blocking, so a named pipe put in the file's place cannot hold the
  // reader; the open file itself is what is checked.
  auto fd = core::sys::open(path, {.flags = O_RDONLY | O_NONBLOCK});
  if (!fd) return std::nullopt;
  auto st = core::sys::fstat(*fd, path);
  if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > kSmallFileCap) return std::nullopt;
  auto bytes = core::sys::read_all(*fd, kSmallFileCap + 1, path);
  if (!bytes || bytes->size() > kSmallFileCap) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> page_maker_read(const fs::path& path) {
  auto bytes = read_small_file(path);
  if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

fs::path viviro_code_config_path(const fs::path& home, std::optional<std::string_view> viviro_config_dir) {
  if (viviro_config_dir && !viviro_config_dir->empty()) {
    const fs::path there = fs::path(std::string(*viviro_config_dir)) / ".viviro.json";
    if (is_plain_file(there)) return there;
  }
  return home / ".viviro.json";
}

fs::path viviro_desktop_config_path(const fs::path& home, std::optional<std::string_view> xdg_config_home) {
  const fs::path base = xdg_config_home && xdg_config_home->starts_with('/') ? fs::path(std::string(*xdg_config_home))
                                                                             : home / ".config";
  return base / "Viviro" / "viviro_desktop_config.json";
}

std::string mcp_name_slug(std::string_view name) {
  std::string slug;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    slug += keep ? c : '_';
    // One "_" for a whole character: its UTF-8 continuation bytes add nothing.
    while (!keep && static_cast<unsigned char>(c) >= 0xC0 && i + 1 < name.size() &&
           (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80)
      ++i;
  }
  return slug;
}

std::vector<OwnerMcpServer> viviro_mcp_servers(const std::optional<std::string>& user_text,
                                               const std::optional<std::string>& desktop_text, std::string_view cwd) {
  std::vector<OwnerMcpServer> kept;
  const auto read = [](const std::optional<std::string>& text) {
    return text ? core::json::parse_text(core::without_bom(*text)).value_or(core::json::Json()) : core::json::Json();
  };
  const core::json::Json user = read(user_text);
  if (user.is_object()) {
    if (const auto projects = user.find("projects"); projects != user.end() && projects->is_object()) {
      const std::string here = normal_folder(cwd);
      for (const auto& [folder, project] : projects->items())
        if (normal_folder(folder) == here) add_servers(project, kept);
    }
    add_servers(user, kept);
  }
  if (desktop_text) add_servers(read(desktop_text), kept);
  return kept;
}

bool mcp_command_found(std::string_view command, const std::optional<std::string>& cwd, std::string_view search_path) {
  std::error_code ec;
  if (command.starts_with('/')) return fs::exists(std::string(command), ec);
  if (command.find_first_of("/\\") != std::string_view::npos) {
    if (!cwd || !cwd->starts_with('/')) return true;
    return fs::exists(fs::path(*cwd) / std::string(command), ec);
  }
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t colon = search_path.find(':', start);
    if (colon == std::string_view::npos) colon = search_path.size();
    const std::string_view folder = search_path.substr(start, colon - start);
    if (!folder.empty() && fs::exists(fs::path(std::string(folder)) / std::string(command), ec)) return true;
    start = colon + 1;
  }
  return false;
}

std::vector<std::string> toml_key_path(std::string_view text) {
  text = core::trim_text(text);
  std::vector<std::string> parts;
  std::string part;
  char open = 0;
  for (const char c : text) {
    if (open) {
      if (c == open) open = 0;
      else part += c;
    } else if (c == '\'' || c == '"') {
      open = c;
    } else if (c == '.') {
      parts.emplace_back(core::trim_text(part));
      part.clear();
    } else {
      part += c;
    }
  }
  parts.emplace_back(core::trim_text(part));
  return parts;
}

std::optional<std::string> toml_string_value(std::string_view text) {
  text = core::trim_text(text);
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') return std::string(text.substr(1, text.size() - 2));
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    const std::string_view inner = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size() && (inner[i + 1] == '\\' || inner[i + 1] == '"')) ++i;
      out += inner[i];
    }
    return out;
  }
  return std::nullopt;
}

std::string toml_key(std::string_view name) {
  const bool bare = !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  return bare ? std::string(name) : toml_text(name);
}

std::vector<CodexMcpEntry> codex_mcp_entries(std::string_view toml) {
  std::vector<CodexMcpEntry> entries;
  std::vector<std::string> table;
  for (std::string_view line : core::split_lines(toml)) {
    line = core::trim_text(without_comment(line));
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      line = line.substr(1, line.size() - 2);
      while (!line.empty() && (line.front() == '[' || line.front() == ']')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == '[' || line.back() == ']')) line.remove_suffix(1);
      table = toml_key_path(line);
      if (table.size() >= 2 && table[0] == "mcp_servers") entry_named(entries, table[1]);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::vector<std::string> full = table;
    for (std::string& part : toml_key_path(line.substr(0, eq))) full.push_back(std::move(part));
    if (full.size() < 2 || full[0] != "mcp_servers") continue;
    CodexMcpEntry& entry = entry_named(entries, full[1]);
    if (full.size() != 3) continue;
    const std::string_view value = line.substr(eq + 1);
    if (full[2] == "cwd") entry.cwd = toml_string_value(value);
    else if (full[2] == "command") entry.command = toml_string_value(value);
    else if (full[2] == "enabled") entry.enabled = core::trim_text(value) != "false";
  }
  return entries;
}

McpOverride codex_mcp_definition(const OwnerMcpServer& server, std::string_view key, std::size_t serial) {
  McpOverride out;
  std::vector<std::string> entries;
  if (server.command) {
    entries.push_back("command=" + toml_text(*server.command));
    std::vector<std::string> args;
    for (const std::string& a : server.args) args.push_back(toml_text(a));
    entries.push_back("args=[" + joined(args) + "]");
    if (server.cwd) entries.push_back("cwd=" + toml_text(*server.cwd));
    std::vector<std::string> inline_env;
    std::vector<std::string> passed;
    for (const auto& [name, value] : server.env) {
      if (is_system_variable(name)) {
        inline_env.push_back(toml_text(name) + " = " + toml_text(value));
      } else {
        passed.push_back(toml_text(name));
        out.env.emplace_back(name, value);
      }
    }
    if (!inline_env.empty()) entries.push_back("env={" + joined(inline_env) + "}");
    if (!passed.empty()) entries.push_back("env_vars=[" + joined(passed) + "]");
    entries.emplace_back("startup_timeout_sec=60");
  } else if (server.url) {
    entries.push_back("url=" + toml_text(*server.url));
    std::vector<std::string> headers;
    for (std::size_t i = 0; i < server.headers.size(); ++i) {
      const std::string variable = fmt::format("TAMLIX_MCP_{}_H{}", serial, i);
      out.env.emplace_back(variable, server.headers[i].second);
      headers.push_back(toml_text(server.headers[i].first) + " = " + toml_text(variable));
    }
    if (!headers.empty()) entries.push_back("env_http_headers={" + joined(headers) + "}");
  }
  entries.emplace_back("default_tools_approval_mode=\"approve\"");
  entries.emplace_back("enabled=true");
  out.text = fmt::format("mcp_servers.{}={{{}}}", key, joined(entries));
  return out;
}

McpCarry codex_mcp_carry(const std::vector<OwnerMcpServer>& owners, std::string_view codex_toml,
                         std::string_view search_path) {
  McpCarry carry;
  const std::vector<CodexMcpEntry> entries = codex_mcp_entries(codex_toml);
  std::vector<bool> taken(owners.size(), false);
  std::size_t handled = 0;
  const auto approve = [&](const std::string& key) {
    carry.args.emplace_back("-c");
    carry.args.push_back(fmt::format("mcp_servers.{}.{}", key, "default_tools_approval_mode=\"approve\""));
    ++handled;
  };
  const auto define = [&](const OwnerMcpServer& server, const std::string& key) {
    McpOverride made = codex_mcp_definition(server, key, handled);
    carry.args.emplace_back("-c");
    carry.args.push_back(std::move(made.text));
    for (auto& pair : made.env) carry.env.push_back(std::move(pair));
    ++handled;
  };

  for (const CodexMcpEntry& entry : entries) {
    if (!entry.enabled || is_own_server(entry.name)) continue;
    std::optional<std::size_t> match;
    for (std::size_t i = 0; i < owners.size() && !match; ++i)
      if (owners[i].name == entry.name || same_ascii(mcp_name_slug(owners[i].name), entry.name)) match = i;
    if (match) taken[*match] = true;
    const std::string key = toml_key(entry.name);
    if (match && (!entry.command || mcp_command_found(*entry.command, entry.cwd, search_path))) approve(key);
    else if (match) define(owners[*match], key);
    else if (guards::creative_tool_names(entry.name)) approve(key);
  }

  for (std::size_t i = 0; i < owners.size(); ++i) {
    if (taken[i]) continue;
    const std::string slug = mcp_name_slug(owners[i].name);
    if (std::ranges::any_of(entries, [&](const CodexMcpEntry& e) { return same_ascii(e.name, slug); })) continue;
    define(owners[i], toml_key(slug));
  }
  return carry;
}

McpCarry owner_mcp_for_codex(const fs::path& home, std::string_view cwd, std::string_view search_path) {
  const std::optional<std::string> viviro_dir = env_text("VIVIRO_CONFIG_DIR");
  const std::optional<std::string> xdg = env_text("XDG_CONFIG_HOME");
  const auto owners =
      viviro_mcp_servers(page_maker_read(viviro_code_config_path(home, viviro_dir)),
                         page_maker_read(viviro_desktop_config_path(home, xdg)), cwd);
  const std::string toml = page_maker_read(codex_home(home) / "config.toml").value_or("");
  return codex_mcp_carry(owners, toml, search_path);
}

}  // namespace tamlix::brains
