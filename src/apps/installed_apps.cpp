/*
 * Reads the installed list and drops records whose build is not present; a file that can't be used
 * gives the same empty result as no apps.
 */
#include "apps/installed_apps.hpp"

#include "core/files.hpp"
#include "core/records_apps.hpp"

namespace tamlix::apps {

namespace fs = std::filesystem;

fs::path installed_json_path(const fs::path& data) { return data / "apps" / "installed.json"; }

std::vector<AppRecord> read_installed_apps(const fs::path& data) {
  const auto doc = core::read_json_file(installed_json_path(data));
  if (!doc || !doc->is_object()) return {};
  auto list = doc->find("apps");
  if (list == doc->end()) return {};
  auto records = core::json::read_value<std::vector<AppRecord>>(*list);
  if (!records) return {};
  std::vector<AppRecord> out;
  // Records are taken by mutable reference so a kept one, cards included, is moved; the presence
  // check reads id and build before that move.
  for (AppRecord& r : *records)
    if (core::installed_build_present(data, r.id, r.build)) out.push_back(std::move(r));
  return out;
}

std::vector<std::pair<std::string, std::string>> installed_app_pairs(const fs::path& data) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const AppRecord& r : read_installed_apps(data)) pairs.emplace_back(r.id, r.name);
  return pairs;
}

}  // namespace tamlix::apps
