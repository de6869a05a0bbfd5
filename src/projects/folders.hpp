#pragma once
// Facts about HQ's folders that the pages read straight from disk.
#include <filesystem>

namespace tamlix::projects {

// Whether the path's metadata can be read, following links: a link to a
// missing target is not there. Every failure answers false.
bool path_exists(const std::filesystem::path& path);

}  // namespace tamlix::projects
