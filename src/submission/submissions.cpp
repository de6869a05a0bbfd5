#include "submission/submissions.hpp"

#include <algorithm>
#include <vector>

#include "core/files.hpp"

namespace tamlix::submission {

std::vector<Json> read_submissions(const std::filesystem::path& data_dir) {
  auto value = core::read_json_file(data_dir / "apps" / "submissions.json");
  if (!value) return {};
  std::vector<Json> out;
  if (!value->is_array()) return out;
  for (const Json& item : *value)
    if (item.is_object() && item.contains("app") && item["app"].is_object()) out.push_back(item);
  return out;
}

Json read_developer(const std::filesystem::path& data_dir) {
  auto value = core::read_json_file(data_dir / "apps" / "developer.json");
  return value ? std::move(*value) : Json();
}

// Only the public App Store takes submissions until company stores can be set up.
namespace {

namespace fs = std::filesystem;

bool holds_app(const fs::path& folder, std::string_view app_id) {
  std::error_code ec;
  if (fs::is_symlink(folder, ec) || !fs::is_directory(folder, ec)) return false;
  if (fs::is_symlink(folder / "manifest.json", ec)) return false;
  auto manifest = core::read_json_file(folder / "manifest.json");
  if (!manifest || !manifest->is_object()) return false;
  auto id = manifest->find("id");
  return id != manifest->end() && id->is_string() && id->get<std::string>() == app_id;
}

}  // namespace

std::optional<fs::path> source_folder_of_package(const fs::path& package, std::string_view app_id) {
  if (app_id.empty()) return std::nullopt;
  const fs::path beside = package.parent_path().empty() ? fs::path(".") : package.parent_path();
  if (holds_app(beside, app_id)) return beside;
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(beside, ec), end; !ec && it != end; it.increment(ec))
    if (holds_app(it->path(), app_id)) folders.push_back(it->path());
  if (folders.empty()) return std::nullopt;
  // The same answer whatever order the folder lists its entries in.
  return *std::min_element(folders.begin(), folders.end());
}

std::string intake_store_names() { return "the App Store"; }

}  // namespace tamlix::submission
