#pragma once
// The owner's standing yes for an app's updates: apps/submit-standing.json,
// {"apps": {id: {store, account, at}}}.
#include <filesystem>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::submission {


// The `apps` object; empty when the file is missing or does not read.
core::json::Json read_standing(const std::filesystem::path& data_dir);

// The store word a route is written with: "app-store", "internal", or a
// company store's organisation; empty when it has none.
std::string route_word(const core::json::Json& route);

// Gives or takes back the standing yes of the prepared submission's app.
Result<void> set_standing(const std::filesystem::path& data_dir, std::string_view token, bool on);

}  // namespace tamlix::submission
