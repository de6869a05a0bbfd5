#pragma once
// Recognising output folders that rebuild themselves (installed packages,
// build folders, caches, virtual environments) from a folder's name and the
// project markers beside it. Nothing here deletes.
#include <filesystem>
#include <optional>
#include <string>

namespace tamlix::window {

// The kind of rebuildable output (0..8), or none.
std::optional<int> classify_storage_folder(const std::filesystem::path& parent, const std::string& name,
                                           const std::filesystem::path& folder);

// Whether git tracks any file at `relative` inside the repository folder.
bool git_tracks_files(const std::filesystem::path& repo, const std::filesystem::path& relative);

// Inside the base and not the base itself, by whole components.
bool strictly_inside(const std::filesystem::path& path, const std::filesystem::path& base);

bool is_unity_project(const std::filesystem::path& folder);
bool has_uproject_file(const std::filesystem::path& folder);
bool has_gradle_build(const std::filesystem::path& folder);
bool has_package_json(const std::filesystem::path& folder);

}  // namespace tamlix::window
