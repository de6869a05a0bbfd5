#pragma once
// What the installed-app pages read of the owner's submissions to a store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::submission {

using core::json::Json;

// apps/submissions.json: the owner's submissions, each an object with an
// "app" object; nothing when the file is missing or does not read.
std::vector<Json> read_submissions(const std::filesystem::path& data_dir);

// apps/developer.json, the owner's developer record; null when it does not read.
Json read_developer(const std::filesystem::path& data_dir);

// The folder an app's package was made from, when it lies beside the package:
// the package's own folder or one next to it, holding a manifest.json of the
// same app id (no links followed); none otherwise.
std::optional<std::filesystem::path> source_folder_of_package(const std::filesystem::path& package,
                                                              std::string_view app_id);

// The names of the stores an app can be sent to, joined with " or ".
std::string intake_store_names();

}  // namespace tamlix::submission
