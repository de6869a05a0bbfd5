#pragma once
// Facts about HQ's folders that the pages read straight from disk.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::projects {

// Whether the path's metadata can be read, following links: a link to a
// missing target is not there. Every failure answers false.
bool path_exists(const std::filesystem::path& path);

// The folders under HQ's "projects" folder (any spelling), in listing order;
// hidden, dependency and archive folders and links are left out.
std::vector<std::filesystem::path> project_folders(const std::filesystem::path& hq);

// A plain file (not a link) in the folder named `name` regardless of case.
std::optional<std::filesystem::path> child_file_nocase(const std::filesystem::path& folder, std::string_view name);

// The key under which two written paths compare equal: no backticks,
// forward slashes, no trailing slash, lower case.
std::string path_key(std::string_view text);

}  // namespace tamlix::projects
