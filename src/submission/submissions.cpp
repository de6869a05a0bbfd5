#include "submission/submissions.hpp"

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
std::string intake_store_names() { return "the App Store"; }

}  // namespace tamlix::submission
