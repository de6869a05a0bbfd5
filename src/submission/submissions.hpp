#pragma once
// What the installed-app pages read of the owner's submissions to a store.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tamlix::submission {

using core::json::Json;

// apps/submissions.json: the owner's submissions, each an object with an
// "app" object; nothing when the file is missing or does not read.
std::vector<Json> read_submissions(const std::filesystem::path& data_dir);

// apps/developer.json, the owner's developer record; null when it does not read.
Json read_developer(const std::filesystem::path& data_dir);

// The names of the stores an app can be sent to, joined with " or ".
std::string intake_store_names();

}  // namespace tamlix::submission
