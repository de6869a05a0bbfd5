#pragma once
// What the installed-app pages read of the owner's submissions to a store.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::submission {


// apps/submissions.json: the owner's submissions as saved, newest first;
// nothing when the file is missing or does not read.
std::vector<core::json::Json> read_submissions(const std::filesystem::path& data_dir);

// apps/developer.json, the owner's developer record; null when it does not read.
core::json::Json read_developer(const std::filesystem::path& data_dir);

// The folder a .vapp was packed from: the first folder beside it (in path
// order) whose app the file's stem names ("id" or "id-version"), else the
// folder that holds it when it does; none otherwise.
std::optional<std::filesystem::path> source_folder_of_package(const std::filesystem::path& package);

// The version submitted before of an app whose manifest has `version` now:
// none when this version was sent already or the app never was.
std::optional<std::string> update_of(const std::vector<core::json::Json>& submissions, std::string_view id,
                                                    std::string_view version);

// "{} bytes" under 1 KB, else KB, MB or GB with one decimal ("1.5 KB").
std::string human_size(std::uint64_t bytes);

// Writes the publisher's id and name into the folder's manifest.json under
// the file's lock, keeping its other keys; with `claim` only over a "me"
// publisher. True when the file changed.
Result<bool> check_submit_manifest(const std::filesystem::path& folder, const core::json::Json& publisher, bool claim);

}  // namespace tamlix::submission
