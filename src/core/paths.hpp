#pragma once
// Path comparisons by their written parts (no disk, no case folding, raw
// bytes), two disk checks that refuse symbolic links, and small helpers for
// showing paths.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::core {

// The parts a path is compared by, as raw bytes: the root as "/", ".." kept
// as written, "." and empty components dropped; two different invalid UTF-8
// sequences are different names.
std::vector<std::string> path_components(const std::filesystem::path& path);

// Whether a component of the path is "..".
bool has_parent_step(const std::filesystem::path& path);

// Whether the two paths have the same components, byte for byte.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The rest of `path` below `folder` (empty when they are the same), or none
// when the path does not lie within the folder. An empty folder holds nothing,
// and a path or folder with a ".." component is refused: ".." is never
// resolved, so it could climb out of a folder it seems to lie within.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                const std::filesystem::path& folder);

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Within the folder and not the folder itself.
bool is_strictly_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// An existing folder, not reached through a symbolic link at the path's end.
bool is_real_dir(const std::filesystem::path& path);

// The candidate when it can stand as a root of its own beside `base`: absolute,
// ending in a name, without "..", neither inside the base nor containing it.
std::optional<std::filesystem::path> separate_root_path(const std::filesystem::path& base,
                                                        const std::filesystem::path& candidate);

// The path text to show, with the home folder written as "~".
std::string tilde_home_path(std::string_view path, const std::filesystem::path& home);

// The last component as text (invalid UTF-8 as U+FFFD), or "" when there is
// none (the root, a path ending in "..", the empty path).
std::string path_file_name(const std::filesystem::path& path);

}  // namespace tamlix::core
