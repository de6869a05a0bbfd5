/*
 * Finds a git-lfs program on this computer. The search walks PATH in order, then falls back to the
 * versioned folder beside the private Python. The install step is that same search with an error
 * sentence for each way it can come up empty.
 */
#include "brain_setup/git_lfs.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "brain_setup/python_runtime.hpp"
#include "core/brain_path.hpp"

namespace tamlix::brain_setup {

namespace fs = std::filesystem;

std::optional<fs::path> own_git_lfs_dir() {
  auto python = python_dir();
  if (!python) return std::nullopt;
  return python->parent_path() / "git-lfs" / GIT_LFS_VERSION;
}

std::optional<fs::path> find_git_lfs() {
  std::vector<fs::path> folders;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    // For "/usr/bin::bin" the passes give "/usr/bin", an empty entry and "bin"; only the first is
    // kept.
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Only absolute entries: a relative one depends on whatever folder this process is in.
    if (entry.starts_with('/')) folders.emplace_back(entry);
  }
  // Comes last, so a copy on PATH wins.
  if (auto own = own_git_lfs_dir()) folders.push_back(*own);
  for (const fs::path& folder : folders)
    if (core::is_runnable_file(folder / "git-lfs")) return folder / "git-lfs";
  return std::nullopt;
}

Result<fs::path> install_git_lfs() {
  if (auto found = find_git_lfs()) return *found;
  if (!own_git_lfs_dir()) return fail("no local data folder");
  return fail("git-lfs isn't installed on this computer: install Debian's git-lfs package (sudo apt install git-lfs)");
}

}  // namespace tamlix::brain_setup
