/*
 * Reads two JSON lists under the data folder, the installed apps and the local app folders, and
 * matches them against what is on disk. Nothing is cached: each lookup by id reads its list again.
 * A list that cannot be read or parsed counts as empty, so callers cannot tell a broken file from
 * one without apps.
 */
#include "core/records_apps.hpp"

#include <algorithm>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"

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
  // The id is checked before it becomes part of a path: "../x" stops at the && and the disk is not
  // asked. An error from is_directory lands in ec and counts as no folder.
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
  // Records without a build folder are already dropped, so of two records with this id the first
  // whose folder exists wins.
  for (AppRecord& app : read_installed_apps(data_dir))
    if (app.id == id) return std::move(app);
  return std::nullopt;
}

std::filesystem::path local_apps_path(const std::filesystem::path& data_dir) {
  return data_dir / "apps" / "local.json";
}

Registry read_local_apps(const std::filesystem::path& data_dir) {
  auto text = read_text_or_error(local_apps_path(data_dir));
  if (!text) return {};
  auto registry = json::read_text<Registry>(*text);
  return registry ? std::move(*registry) : Registry{};
}

std::optional<LocalCopy> local_copy_of_app(const std::filesystem::path& data_dir, std::string_view id) {
  // The entries of the id that were run, newest first.
  std::vector<Entry> synced;
  for (Entry& e : read_local_apps(data_dir).folders)
    if (e.id == id && !e.sig.empty()) synced.push_back(std::move(e));
  std::stable_sort(synced.begin(), synced.end(), [](const Entry& a, const Entry& b) { return a.synced_at > b.synced_at; });
  // With synced_at 30 and 20, the entry of 20 is returned when the folder of 30 is gone.
  for (Entry& e : synced) {
    std::error_code ec;
    if (std::filesystem::is_directory(e.path, ec)) return LocalCopy{e.path, std::move(e.how)};
  }
  return std::nullopt;
}

bool is_local_source(std::string_view how) { return one_of(how, {"file", "added", "drawer"}); }

}  // namespace tamlix::core
