#pragma once
// Where the brains' command-line programs live. A program started from the
// desktop inherits a short PATH while the brains install into folders such
// as ~/.local/bin or npm's global bin; these functions add the known folders
// to a child's search path and find a brain program by name.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::core {

using PathTest = std::function<bool(const std::filesystem::path&)>;

// "~/x" under the home folder; anything else ("~" alone too) unchanged.
std::filesystem::path expand_home(std::string_view path, const std::filesystem::path& home);

// The known brain folders, in order, under this home folder, then the bin
// folder of npm's user prefix when ~/.npmrc names one of its own (where
// `npm install -g` puts a brain when the system's prefix is not writable).
std::vector<std::filesystem::path> brain_bin_dirs(const std::filesystem::path& home);
std::optional<std::filesystem::path> npm_user_bin(const std::filesystem::path& home);

// The current search path widened with the known folders that pass `test`
// (a given first folder leads). No entry is empty and none repeats.
std::string brain_search_path(std::string_view current, const std::optional<std::filesystem::path>& first,
                              const std::filesystem::path& home, const PathTest& test);

// The first `<folder>/<name>` that passes `test`, over the search path's
// folders and then the known folders.
std::optional<std::filesystem::path> which_in(std::string_view name, std::string_view search_path,
                                              const std::filesystem::path& home, const PathTest& test);

bool is_folder(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);
// A plain file (a link followed) that this process may run.
bool is_runnable_file(const std::filesystem::path& path);

// The PATH a brain child runs with: this process's PATH widened with the
// known folders that exist. The process's own environment is never changed.
std::string brain_child_path(const std::filesystem::path& home);

}  // namespace tamlix::core
