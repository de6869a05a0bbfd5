#pragma once
// The developer side of submission as the pages draw it: one record built
// from the developer record, the stores, the submissions and the stopped
// tries.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace tamlix::submission {


// The first `node` on PATH, then the usual places, then the owner's volta
// and nvm folders (newest-named first).
std::optional<std::filesystem::path> find_node(const std::filesystem::path& home);

// The 20 keys the submit commands answer with; `error` is the caller's.
core::json::Json build_submit_state(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                        const std::optional<std::string>& error);

}  // namespace tamlix::submission
