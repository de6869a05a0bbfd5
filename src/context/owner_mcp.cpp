#include "context/owner_mcp.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/text_util.hpp"

namespace tamlix::context {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 3> kOwnServers = {"tessmoor", "tamlix_browser", "tamlix_gate"};

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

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

std::vector<std::string> object_member_names(const nlohmann::ordered_json& value) {
  std::vector<std::string> names;
  if (!value.is_object()) return names;
  for (const auto& [key, member] : value.items()) names.push_back(key);
  return names;
}

bool owner_mcp_server_kept(std::string_view name) {
  for (std::string_view own : kOwnServers)
    if (guards::ascii_lower(name) == own) return false;
  return !core::trim_text(name).empty();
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

}  // namespace tamlix::context
