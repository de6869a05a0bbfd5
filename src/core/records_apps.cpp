#include "core/records_apps.hpp"

#include <system_error>

#include "core/files.hpp"

namespace tamlix::core {
namespace {

// apps/installed.json as the trust checks read it: the apps, other keys passed over.
struct InstalledFile {
  std::vector<AppRecord> apps;
};
TAMLIX_RECORD(InstalledFile, (apps));

}  // namespace

bool is_valid_app_id(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.front() == '-' || text.back() == '-') return false;
  for (char c : text)
    if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

bool installed_build_present(const std::filesystem::path& data_dir, std::string_view id, std::uint64_t build) {
  std::error_code ec;
  return is_valid_app_id(id) && std::filesystem::is_directory(app_build_dir(data_dir, id, build), ec);
}

std::vector<AppRecord> read_installed_apps(const std::filesystem::path& data_dir) {
  auto text = read_text_or_error(data_dir / "apps" / "installed.json");
  if (!text || text->empty()) return {};
  auto file = json::read_text<InstalledFile>(*text);
  if (!file) return {};
  std::vector<AppRecord> out;
  for (AppRecord& app : file->apps)
    if (installed_build_present(data_dir, app.id, app.build)) out.push_back(std::move(app));
  return out;
}

std::optional<AppRecord> find_installed_app(const std::filesystem::path& data_dir, std::string_view id) {
  for (AppRecord& app : read_installed_apps(data_dir))
    if (app.id == id) return std::move(app);
  return std::nullopt;
}

}  // namespace tamlix::core
