#pragma once
// The git-lfs program that projects and the collaboration hub hand to git:
// Debian's package (or any on PATH), or one the owner kept in the fixed
// support folder. Nothing is downloaded.
#include <filesystem>
#include <optional>

#include "core/result.hpp"

namespace tamlix::brain_setup {

inline constexpr const char* GIT_LFS_VERSION = "3.8.1";

// "git-lfs/3.8.1" in the fixed support folder; none without a home folder.
std::optional<std::filesystem::path> own_git_lfs_dir();
// The first runnable git-lfs: on PATH (absolute entries), then the support folder's.
std::optional<std::filesystem::path> find_git_lfs();
// A usable git-lfs, or the sentence that names Debian's package.
Result<std::filesystem::path> install_git_lfs();

}  // namespace tamlix::brain_setup
