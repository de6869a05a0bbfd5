/*
 * Finds folders that tools can make again, such as build output and caches, and can check a
 * finding once more later. find_rebuildable_folders walks down from the roots and has
 * classify_storage_folder judge each sub-folder by name and marker files. Findings that hold a
 * `.git`, have files git tracks or lie in an open Unity project are dropped. still_rebuildable
 * repeats those tests on one path, as the disk may have changed since the walk. The numbers from
 * classify_storage_folder are cast straight to FolderKind, so the two must stay in step.
 */
#include "upkeep/build_output.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/paths.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;

// Compared with whole path components: a parent of /a/cache/x is ruled out, one of /a/my-cache/x
// is not.
constexpr std::array<std::string_view, 4> excluded_parts{"cache", "vendor", "third_party", "site-packages"};
constexpr std::array<std::string_view, 4> gradle_files{"build.gradle", "build.gradle.kts", "settings.gradle",
                                                       "settings.gradle.kts"};
constexpr std::array<std::string_view, 7> web_caches{".next", ".nuxt", ".vite", ".turbo", ".angular", ".svelte-kit",
                                                     ".parcel-cache"};
constexpr std::array<std::string_view, 5> python_markers{"pyproject.toml", "requirements.txt", "uv.lock", "setup.py",
                                                         "Pipfile"};

// The error code keeps this from throwing; a path that can't be examined counts as having no such
// file.
bool holds_file(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  return fs::is_regular_file(folder / name, ec);
}

bool holds_dir(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  return fs::is_directory(folder / name, ec);
}

template <std::size_t N>
bool named_in(std::string_view name, const std::array<std::string_view, N>& names) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

bool has_package_json(const fs::path& folder) { return holds_file(folder, "package.json"); }

bool has_gradle_build(const fs::path& folder) {
  for (auto name : gradle_files)
    if (holds_file(folder, name)) return true;
  return false;
}

bool is_unity_project(const fs::path& folder) {
  return holds_dir(folder, "Assets") && holds_dir(folder, "ProjectSettings");
}

bool has_uproject_file(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    std::string ext = entry.path().extension().string();
    // ".uproject" is nine characters with its dot, so other lengths are passed over before
    // lower-casing. "Game.UPROJECT" counts too.
    if (ext.size() != 9) continue;
    std::string lower;
    for (char c : ext) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (lower == ".uproject") return true;
  }
  return false;
}

// A name alone is never enough; each one also needs a marker. `dist` beside a package.json gives
// 3, while `dist` without one gives none. Most markers are looked for in the parent, but the tag
// of `target` and the pyvenv.cfg of a virtual environment lie in the folder itself.
std::optional<int> classify_storage_folder(const fs::path& parent, const std::string& name, const fs::path& folder) {
  for (const auto& part : parent)
    if (named_in(part.string(), excluded_parts)) return std::nullopt;
  auto when = [](bool test, int kind) -> std::optional<int> {
    if (test) return kind;
    return std::nullopt;
  };
  // Cargo writes this tag into its target folder, which tells it from a folder that merely has the
  // same name.
  if (name == "target") return when(holds_file(folder, "CACHEDIR.TAG"), 0);
  if (name == "node_modules") return when(has_package_json(parent), 1);
  if (named_in(name, web_caches)) return when(has_package_json(parent), 2);
  if (name == "out" || name == "dist") return when(has_package_json(parent), 3);
  if (name == "build") return when(has_package_json(parent) || has_gradle_build(parent), 3);
  if (name == "obj" || name == "Library") return when(is_unity_project(parent), 4);
  if (name == "Intermediate" || name == "DerivedDataCache") return when(has_uproject_file(parent), 5);
  if (name == ".godot") return when(holds_file(parent, "project.godot"), 6);
  // Asks for proof on both sides: pyvenv.cfg shows that this is an environment, and a file beside
  // it shows that the project describes its packages.
  if (name == "venv" || name == ".venv") {
    bool marker = false;
    for (auto m : python_markers) marker = marker || holds_file(parent, m);
    return when(holds_file(folder, "pyvenv.cfg") && marker, 7);
  }
  if (name == ".gradle") return when(has_gradle_build(parent), 8);
  return std::nullopt;
}

bool strictly_inside(const fs::path& path, const fs::path& base) { return core::is_strictly_within(path, base); }

}  // namespace tamlix::upkeep

namespace tamlix::upkeep {

// `--` keeps a name with a leading dash from being read as an option. Any output means at least
// one tracked file. Outside a repository git fails, which counts as not tracked.
bool git_tracks_files(const std::filesystem::path& repo, const std::filesystem::path& relative) {
  core::Command git;
  git.program = "git";
  git.args = {"-C", repo.string(), "ls-files", "-z", "--", relative.string()};
  auto out = core::run_script_with_timeout(git, "git ls-files", 30);
  return out && out->success && !out->stdout.empty();
}

}  // namespace tamlix::upkeep

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;

// Limits for newest_change, which in larger folders therefore judges by a sample.
constexpr std::size_t kSampleEntries = 2000;
constexpr std::size_t kSampleSubEntries = 400;
// A root has depth 0. Folders down to depth 5 are listed, so a finding can lie at depth 6 at the
// deepest.
constexpr int kWalkDepth = 6;
constexpr std::array<std::string_view, 10> walked_dot_names{".next", ".nuxt", ".vite", ".venv", ".turbo", ".godot",
                                                           ".gradle", ".angular", ".svelte-kit", ".parcel-cache"};

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

std::optional<struct timespec> own_mtime(const fs::path& p) {
  auto st = core::sys::stat(p, false);
  if (!st) return std::nullopt;
  return st->st_mtim;
}

// The folder's sub-folders as the listing tells them (a link is no folder), by name.
struct Child {
  fs::path path;
  std::string name;
};
std::vector<Child> listed_folders(const fs::path& folder) {
  std::vector<Child> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->symlink_status(kind).type() != fs::file_type::directory) continue;
    out.push_back({it->path(), it->path().filename().string()});
  }
  // Directory order is not defined. Sorting makes the walk repeatable, and with it the set of
  // folders reached before the read limit.
  std::sort(out.begin(), out.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  return out;
}

// Asked only about folders that were not classified, so a `.venv` without its markers is still
// searched for findings further down.
bool walked_into(std::string_view name) {
  if (name == "Log" || name == ".git") return false;
  if (!name.starts_with('.')) return true;
  return named_in(name, walked_dot_names);
}

// Whole days, rounded down: 200000 seconds give 2. A time at or after `now` gives 0, which also
// keeps a negative difference out of the unsigned cast.
std::uint64_t idle_days_since(const struct timespec& t, std::int64_t now) {
  if (t.tv_sec >= now) return 0;
  return static_cast<std::uint64_t>(now - t.tv_sec) / 86400;
}

// The finding's last change: the newest in it, and of everything beside it.
struct timespec last_change(const fs::path& folder, const fs::path& child) {
  // Neighbours count by their own time only, without a look inside. A source file edited today
  // thus makes an old node_modules beside it count as in use.
  struct timespec newest = newest_change(child);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() == child) continue;
    if (auto t = own_mtime(it->path()); t && later(*t, newest)) newest = *t;
  }
  return newest;
}

}  // namespace

// A kind added to the enum later counts as rebuilding by itself unless it is listed here.
bool rebuilds_by_itself(FolderKind kind) {
  switch (kind) {
    case FolderKind::BuildOutput:
    case FolderKind::PythonEnv:
    case FolderKind::DownloadCache:
      return false;
    default:
      return true;
  }
}

RebuildableFound find_rebuildable_folders(const std::vector<fs::path>& roots, std::int64_t now) {
  RebuildableFound found;
  // Shared by all roots, so a root that is repeated or lies inside another doesn't report a folder
  // twice.
  std::set<fs::path> visited;
  std::size_t read = 0;
  for (const auto& root : roots) {
    std::vector<std::pair<fs::path, int>> stack{{root, 0}};
    while (!stack.empty()) {
      auto [folder, depth] = std::move(stack.back());
      stack.pop_back();
      if (!visited.insert(folder).second) continue;
      // Counts folders listed, not findings. Past the limit the findings so far are returned,
      // marked as partial.
      if (++read > kMostFoldersRead) {
        found.partial = true;
        return found;
      }
      for (auto& child : listed_folders(folder)) {
        const int child_depth = depth + 1;
        const auto kind = classify_storage_folder(folder, child.name, child.path);
        // Only unclassified folders go on the stack. A classified one is not entered, even if a
        // test below drops it, so a node_modules nested in another is no finding of its own.
        if (!kind) {
          if (child_depth < kWalkDepth && walked_into(child.name)) stack.emplace_back(child.path, child_depth);
          continue;
        }
        if (!visited.insert(child.path).second) continue;
        if (core::exists_no_follow(child.path / ".git")) continue;
        if (*kind == static_cast<int>(FolderKind::UnityCache) && unity_project_open(folder)) continue;
        // Placed last because it starts a git process for each candidate that gets this far.
        if (git_tracks_files(folder, child.name)) continue;
        RebuildableFolder f;
        f.path = child.path;
        f.project = core::lossy_utf8(folder.filename().string());
        f.kind = static_cast<FolderKind>(*kind);
        f.idle_days = idle_days_since(last_change(folder, child.path), now);
        found.folders.push_back(std::move(f));
      }
    }
  }
  return found;
}

// Looks at the folder, its entries and the entries of its direct sub-folders, no deeper. If the
// folder's own time can't be read, the search starts from zero and any later time replaces it.
struct timespec newest_change(const fs::path& folder) {
  struct timespec newest = own_mtime(folder).value_or(timespec{0, 0});
  std::error_code ec;
  std::size_t seen = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && seen < kSampleEntries; it.increment(ec), ++seen) {
    auto st = core::sys::stat(it->path(), false);
    if (!st) continue;
    if (later(st->st_mtim, newest)) newest = st->st_mtim;
    if (!S_ISDIR(st->st_mode)) continue;
    // A separate error code, so a sub-folder that can't be read ends only its own loop.
    std::error_code sub_ec;
    std::size_t sub_seen = 0;
    for (fs::directory_iterator sub(it->path(), sub_ec); !sub_ec && sub != end && sub_seen < kSampleSubEntries;
         sub.increment(sub_ec), ++sub_seen)
      if (auto t = own_mtime(sub->path()); t && later(*t, newest)) newest = *t;
  }
  return newest;
}

// The Unity editor keeps this file while a project is open. One left behind after a crash also
// counts as open.
bool unity_project_open(const fs::path& project) {
  std::error_code ec;
  return fs::exists(project / "Temp" / "UnityLockfile", ec);
}

// An empty variable is treated as unset.
fs::path worktree_root(const fs::path& home) {
  if (const char* set = std::getenv("HQ_WORKTREE_ROOT"); set != nullptr && *set != '\0') return set;
  return home / ".dovrin-worktrees";
}

bool still_rebuildable(const fs::path& path, FolderKind kind) {
  auto st = core::sys::stat(path, false);
  if (!st || !S_ISDIR(st->st_mode)) return false;
  std::error_code ec;
  // The second test also catches a `.git` link whose target is gone, which fs::exists reports as
  // missing.
  if (fs::exists(path / ".git", ec) || core::exists_no_follow(path / ".git")) return false;
  // Higher kinds don't come from classify_storage_folder, so there is no name rule to repeat for
  // them.
  if (static_cast<int>(kind) > 8) return true;
  const fs::path parent = path.parent_path();
  const std::string name = path.filename().string();
  // A name that isn't valid UTF-8 changes in the conversion and is refused.
  if (parent.empty() || name.empty() || core::lossy_utf8(name) != name) return false;
  if (kind == FolderKind::UnityCache && unity_project_open(parent)) return false;
  // The kind must be the same as before: once package.json is gone, node_modules gives none
  // instead of 1 and the answer is false.
  if (classify_storage_folder(parent, name, path) != std::optional<int>(static_cast<int>(kind))) return false;
  return !git_tracks_files(parent, name);
}

}  // namespace tamlix::upkeep
