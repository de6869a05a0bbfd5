#pragma once
// One picture or sound of the hub's main for the design doc screen, read
// from git's object store through the repository's filters (a Git LFS
// pointer comes back as the real file), never from a checkout; upkeep's
// read does the work through this hub's git runner, plan and path rule.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::collab {

// {"mime", "b64"} or the sentence refusing it.
Result<nlohmann::ordered_json> collab_doc_media(const std::filesystem::path& folder, std::string_view path,
                                                std::string_view blob);

}  // namespace tamlix::collab
