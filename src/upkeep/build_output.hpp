#pragma once
// Recognising output folders that rebuild themselves (installed packages,
// build folders, caches, virtual environments) from a folder's name and the
// project markers beside it. Nothing here deletes.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamlix::upkeep {

// The kind of rebuildable output (0..8), or none.
std::optional<int> classify_storage_folder(const std::filesystem::path& parent, const std::string& name,
                                           const std::filesystem::path& folder);

// Whether git tracks any file at `relative` inside the repository folder.
bool git_tracks_files(const std::filesystem::path& repo, const std::filesystem::path& relative);

// Inside the base and not the base itself, by whole components.
bool strictly_inside(const std::filesystem::path& path, const std::filesystem::path& base);

bool is_unity_project(const std::filesystem::path& folder);

// The kinds of rebuildable folder: 0 to 8 are found by the walk, 9 and 10
// are the download caches the storage report adds from fixed places.
enum class FolderKind : std::uint8_t {
  RustTarget = 0,
  NodeModules = 1,
  WebToolCache = 2,
  BuildOutput = 3,
  UnityCache = 4,
  UnrealCache = 5,
  GodotCache = 6,
  PythonEnv = 7,
  GradleCache = 8,
  DownloadCache = 9,
  OwnDownloadCache = 10,
};
// Whether a kind comes back by itself (the next build or install, the
// editor): only those are ticked by default and swept without the owner.
bool rebuilds_by_itself(FolderKind kind);

struct RebuildableFolder {
  std::filesystem::path path;
  std::string project;  // the name of the folder that holds it
  FolderKind kind = FolderKind::RustTarget;
  std::uint64_t idle_days = 0;
};
struct RebuildableFound {
  std::vector<RebuildableFolder> folders;
  bool partial = false;  // the folder limit stopped the walk
};

// At most this many folders are read by one walk, over all its roots.
inline constexpr std::size_t kMostFoldersRead = 60000;

// The rebuildable folders below the roots (canonical, none inside another),
// listing no deeper than depth 5; a finding is never walked into, and one
// that holds its own .git, that git tracks or whose Unity project is open is
// never offered.
RebuildableFound find_rebuildable_folders(const std::vector<std::filesystem::path>& roots, std::int64_t now);

// The newest modification time of the folder, its first 2,000 entries and
// the first 400 entries of each of those that is a folder.
struct timespec newest_change(const std::filesystem::path& folder);

// The Unity editor holds the project open.
bool unity_project_open(const std::filesystem::path& project);

// Where delegated runs keep their git worktrees: HQ_WORKTREE_ROOT when set
// and not empty, else .dovrin-worktrees in the home folder.
std::filesystem::path worktree_root(const std::filesystem::path& home);


// Checked again just before a removal: still a folder of its own, no .git
// inside, and for the walk's kinds still the same kind, not open in Unity and
// not tracked by git.
bool still_rebuildable(const std::filesystem::path& path, FolderKind kind);
bool has_uproject_file(const std::filesystem::path& folder);
bool has_gradle_build(const std::filesystem::path& folder);
bool has_package_json(const std::filesystem::path& folder);

}  // namespace tamlix::upkeep
