#pragma once
// Sections changed after the share: add one for a folder, remove one that
// nobody holds, name its lead. Each change is one commit of the plan on the
// hub's main; the folder, index and branch are never touched.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::collab {

Result<nlohmann::ordered_json> collab_add_section(const std::filesystem::path& data, const std::filesystem::path& folder,
                                                  std::string_view name, std::string_view path);
Result<nlohmann::ordered_json> collab_remove_section(const std::filesystem::path& data,
                                                     const std::filesystem::path& folder, const std::string& section);
Result<nlohmann::ordered_json> collab_set_lead(const std::filesystem::path& data, const std::filesystem::path& folder,
                                               const std::string& section, std::string_view email);

}  // namespace tamlix::collab
