#pragma once
// Merge into main: a person's saved section branch goes into the hub's main
// without a working tree (merge-tree, commit-tree, a push without force),
// refused while any changed file lies in a section they don't hold here.
#include <filesystem>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::collab {

// {"merged", "files", "state"} or the sentence refusing the merge.
Result<nlohmann::ordered_json> collab_merge(const std::filesystem::path& data, const std::filesystem::path& folder,
                                            bool hand_back);

}  // namespace tamlix::collab
