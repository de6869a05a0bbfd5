#pragma once
// App folders on this computer: the quick check of a folder's manifest, the
// fingerprint that tells whether anything in it changed, and the walk that
// finds app folders inside HQ.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::packages {

// The folder's manifest.json, read and checked as a Tamlix app's; the
// sentences begin with "it" or "its" and name no folder.
Result<core::json::Json> read_local_manifest(const std::filesystem::path& folder);

// 64 hex digits over each file's path, size and modification time (never its
// bytes), at most 20,000 files.
std::string folder_fingerprint(const std::filesystem::path& folder);

// Whether the folder holds an app's manifest that reads and that is not one
// of the maker's own apps.
bool is_listable_app_folder(const std::filesystem::path& folder);

// The app folders under the root, sorted: five levels deep at most, never
// inside dependency, build-output or hidden folders.
std::vector<std::filesystem::path> scan_app_folder_skips(const std::filesystem::path& root);

}  // namespace tamlix::packages
