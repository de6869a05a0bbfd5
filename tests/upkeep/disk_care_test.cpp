/*
 * Lays out home folders with packages, caches and repositories of known sizes, then checks what a
 * storage scan lists, how it rates the rows and what free_storage deletes. free_storage is given
 * ids only, so a scan has to come first, and it looks at each folder again before removing it. Age
 * matters as much as size: writing a file makes its surroundings look recently used, so the
 * helpers set modification times back. The remaining tests cover the parts below the report: the
 * choice of roots, the limits for a full disk and the walk through folders.
 */
#include "upkeep/disk_care.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/script_run.hpp"
#include "support/test_support.hpp"

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

constexpr std::int64_t kOld = 1600000000;  // years ago

void git(const fs::path& repo, std::vector<std::string> args) {
  core::Command c;
  c.program = "git";
  // Name and address go with every call, so commits don't depend on the git settings of the
  // machine.
  c.args = {"-C", repo.string(), "-c", "user.name=t", "-c", "user.email=t@example.com"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto run = core::run_script_with_timeout(c, "git", 30);
  ASSERT_TRUE(run && run->success) << (run ? run->stderr : run.error());
}

// A file of that many bytes, and everything on the way to it long unchanged.
void sized(const fs::path& file, std::size_t bytes) {
  write_file(file, std::string(bytes, 'x'));
  // Runs after the write, since creating a file renews its folder's time. The climb ends below the
  // folder named "home", or at the root for a file that has no such folder above it.
  for (fs::path p = file; p.has_relative_path() && p.filename() != "home"; p = p.parent_path()) test::set_mtime(p, kOld);
}

// The pointer leads into the report's own list, so the report must outlive it; null means the path
// wasn't listed.
const StorageItem* item_at(const StorageReport& r, const fs::path& path) {
  for (const auto& i : r.items)
    if (i.path == path.string()) return &i;
  return nullptr;
}

struct Home {
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path hq = home / "Tamlix";
  // These three variables are cleared so that the machine's own settings can't lead the scan to
  // folders outside the fixture.
  test::ScopedEnv worktrees{"HQ_WORKTREE_ROOT", std::nullopt};
  test::ScopedEnv cache_home{"XDG_CACHE_HOME", std::nullopt};
  test::ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
  StorageReport scan(const std::vector<fs::path>& projects = {}, const std::vector<fs::path>& own = {}) {
    return storage_report(hq, home, projects, own, std::nullopt);
  }
};

TEST(StorageReport, ListsWhatRebuildsAndNeverSource) {
  Home h;
  const fs::path web = h.hq / "Teams" / "web";
  write_file(web / "package.json", "{}");
  // Exactly 1 MiB, which is still listed, while the 900 KiB of the next project are not.
  sized(web / "node_modules" / "left-pad" / "index.js", 1024 * 1024);
  // Too small to list.
  write_file(h.hq / "small" / "package.json", "{}");
  sized(h.hq / "small" / "node_modules" / "a.js", 900 * 1024);
  // A dist that git tracks, and a build holding its own repository.
  const fs::path site = h.hq / "site";
  write_file(site / "package.json", "{}");
  // Name, marker and size would all qualify this folder; being tracked by git is what keeps it off
  // the list.
  sized(site / "dist" / "app.js", 2 * 1024 * 1024);
  git(site, {"init", "-q"});
  git(site, {"add", "dist/app.js"});
  git(site, {"commit", "-q", "-m", "built"});
  write_file(h.hq / "tool" / "package.json", "{}");
  sized(h.hq / "tool" / "build" / "out.bin", 2 * 1024 * 1024);
  fs::create_directories(h.hq / "tool" / "build" / ".git");
  // A Unity project open in the editor, and one closed.
  for (const char* game : {"open-game", "closed-game"}) {
    fs::create_directories(h.hq / game / "Assets");
    fs::create_directories(h.hq / game / "ProjectSettings");
    sized(h.hq / game / "Library" / "cache.bin", 3 * 1024 * 1024);
  }
  // The lock file in Temp is the only difference between the two games, so it alone must keep the
  // open one's Library out.
  write_file(h.hq / "open-game" / "Temp" / "UnityLockfile", "");
  // A project of the registry inside the home folder, one outside it.
  const fs::path app = h.home / "Code" / "app";
  write_file(app / "Cargo.toml", "");
  // One file serves twice here: its name is the marker that target needs, and its 1.5 MiB are the
  // size to be found.
  sized(app / "target" / "CACHEDIR.TAG", 1536 * 1024);
  TempDir elsewhere;
  // Handed to the scan as a project like app, but it lies outside the home folder, so its packages
  // must not be listed.
  write_file(elsewhere / "far" / "package.json", "{}");
  sized(elsewhere / "far" / "node_modules" / "x.js", 2 * 1024 * 1024);
  // Download caches: a real one, one that is a link.
  sized(h.home / ".npm" / "_cacache" / "blob", 4 * 1024 * 1024);
  fs::create_directories(h.home / ".cache");
  // Following the link would list the npm cache a second time and count its bytes twice.
  fs::create_directory_symlink(h.home / ".npm" / "_cacache", h.home / ".cache" / "pip");
  const fs::path own = h.tmp / "own-cache";
  sized(own / "wheel.whl", 1024 * 1024);

  // Everything long unchanged.
  for (const auto& e : fs::recursive_directory_iterator(h.tmp.path()))
    if (!e.is_symlink()) test::set_mtime(e.path(), kOld);

  const StorageReport r = h.scan({app, elsewhere / "far"}, {own});
  std::vector<std::string> whats;
  for (const auto& i : r.items) whats.push_back(i.what);
  // Largest first: 4, 3, 1.5, 1 and 1 MiB. The small project, the tracked dist, the build with its
  // own repository, the open game, the far project and the linked cache are all absent.
  EXPECT_EQ(whats, (std::vector<std::string>{"npm's download cache", "Library in closed-game", "target in app",
                                             "node_modules in web", "Tamlix's Python download cache"}));
  const StorageItem* modules = item_at(r, web / "node_modules");
  ASSERT_NE(modules, nullptr);
  EXPECT_EQ(modules->group, "build");
  EXPECT_EQ(modules->why, "installed packages; npm install brings them back");
  EXPECT_EQ(modules->bytes, 1024u * 1024u);
  EXPECT_GE(modules->idle_days, 7u);
  EXPECT_TRUE(modules->ticked);
  const StorageItem* npm = item_at(r, h.home / ".npm" / "_cacache");
  ASSERT_NE(npm, nullptr);
  EXPECT_EQ(npm->group, "cache");
  EXPECT_EQ(npm->why, "downloaded packages, kept to save a download; fetched again when needed");
  EXPECT_EQ(r.items.back().group, "tamlix");
  // All five rows are ticked, so this is their full sum: 4 + 3 + 1.5 + 1 + 1 = 10.5 MiB.
  EXPECT_EQ(r.can_free, 4u * 1024 * 1024 + 3 * 1024 * 1024 + 1536 * 1024 + 1024 * 1024 + 1024 * 1024);
  EXPECT_FALSE(r.partial);
  EXPECT_GT(r.total, 0u);
  // The same folder keeps its id from report to report.
  const StorageReport again = h.scan({app}, {own});
  ASSERT_NE(item_at(again, web / "node_modules"), nullptr);
  EXPECT_EQ(item_at(again, web / "node_modules")->id, modules->id);
  EXPECT_EQ(modules->id.size(), 16u);
}

TEST(StorageReport, AFreshChangeBesideAFindingKeepsItUnticked) {
  Home h;
  const fs::path web = h.hq / "web";
  write_file(web / "package.json", "{}");
  sized(web / "node_modules" / "a.js", 2 * 1024 * 1024);
  // The packages themselves are old; the fresh file lies beside them. Idle time therefore has to
  // take in the project around a finding, and 0 days leaves the row listed but unticked and out of
  // can_free.
  write_file(web / "index.js", "changed just now");
  const StorageReport r = h.scan();
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].idle_days, 0u);
  EXPECT_FALSE(r.items[0].ticked);
  EXPECT_EQ(r.can_free, 0u);
}

TEST(StorageReport, TheHomeFolderIsNeverARoot) {
  Home h;
  std::vector<fs::path> roots;
  // Resolved first, so that the expected paths also match where the temp folder is reached through
  // a link.
  const fs::path home = fs::canonical(fs::path(h.tmp.path()));
  fs::create_directories(home / "a" / "b");
  // The home folder is refused, and so is whatever contains it, since either would make the scan
  // walk everything the owner has.
  add_scan_root(home, roots, home);
  add_scan_root(home, roots, home.parent_path());
  add_scan_root(home, roots, "/");
  EXPECT_TRUE(roots.empty());
  // Adding a after a/b leaves just a, and adding a/b again changes nothing because a covers it. A
  // folder that doesn't exist is skipped.
  add_scan_root(home, roots, home / "a" / "b");
  add_scan_root(home, roots, home / "a");
  add_scan_root(home, roots, home / "a" / "b");
  add_scan_root(home, roots, home / "missing");
  EXPECT_EQ(roots, (std::vector<fs::path>{home / "a"}));
}

TEST(StorageReport, DiskLines) {
  struct Case {
    std::uint64_t total, free;
    bool low, early;
  };
  constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
  // Of 256 GB, 12.8 GB is 5 percent: one byte less is low, exactly that much is only early. On 1
  // TB early ends at 80 GB, where one byte less still counts. A total of 0 is neither, so a disk
  // that reports no size raises no alarm.
  const Case cases[] = {
      {256000000000ull, 12800000000ull - 1, true, true},
      {256000000000ull, 12800000000ull, false, true},
      {256000000000ull, 20 * GiB, false, false},
      {1000000000000ull, 50000000000ull, false, true},
      {1000000000000ull, 80000000000ull, false, false},
      {1000000000000ull, 80000000000ull - 1, false, true},
      {0, 0, false, false},
  };
  for (const auto& c : cases) {
    // The argument takes free before total, the reverse of the table's columns.
    EXPECT_EQ(disk_low({c.free, c.total}), c.low) << c.total << " " << c.free;
    EXPECT_EQ(disk_early({c.free, c.total}), c.early) << c.total << " " << c.free;
  }
}

TEST(FreeStorage, RemovesWhatStillQualifiesAndNamesTheRest) {
  Home h;
  const fs::path web = h.hq / "web";
  write_file(web / "package.json", "{}");
  sized(web / "node_modules" / "a.js", 2 * 1024 * 1024);
  const fs::path api = h.hq / "api";
  write_file(api / "package.json", "{}");
  sized(api / "node_modules" / "b.js", 2 * 1024 * 1024);
  const fs::path cache = h.home / ".npm" / "_cacache";
  sized(cache / "blob", 3 * 1024 * 1024);
  // Read-only files inside go too.
  fs::permissions(cache / "blob", fs::perms::owner_read);
  const StorageReport r = h.scan();
  ASSERT_EQ(r.items.size(), 3u);
  // Since the scan, the api project began tracking its packages in git.
  git(api, {"init", "-q"});
  // Forced, because an ignore rule on the machine may well cover node_modules and make a plain add
  // fail.
  git(api, {"add", "-f", "node_modules/b.js"});
  git(api, {"commit", "-q", "-m", "vendored"});

  std::vector<std::string> ids;
  for (const auto& i : r.items) ids.push_back(i.id);
  // An id that the scan never gave out is passed over: it is neither removed nor named among what
  // was left.
  ids.push_back("0000000000000000");
  const FreeAnswer a = free_storage(ids);
  EXPECT_EQ(a.removed, 2u);
  // 2 MiB of packages in web and 3 MiB of npm cache; the 2 MiB in api stay and must not be
  // counted.
  EXPECT_EQ(a.freed, 5u * 1024 * 1024);
  EXPECT_EQ(a.left, std::vector<std::string>{"node_modules in api"});
  EXPECT_FALSE(fs::exists(web / "node_modules"));
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(fs::exists(api / "node_modules" / "b.js"));
  EXPECT_TRUE(fs::exists(web / "package.json")) << "the project's own files stay";
  // The rows are gone from the last scan: the same ids again do nothing.
  const FreeAnswer twice = free_storage(ids);
  // The row for api is gone too, although its folder was kept, so its id isn't reported as left a
  // second time.
  EXPECT_EQ(twice.removed, 0u);
  EXPECT_EQ(twice.freed, 0u);
  EXPECT_TRUE(twice.left.empty());
  EXPECT_TRUE(free_storage({}).left.empty());
}

TEST(FreeStorage, AUnityProjectOpenedSinceTheScanKeepsItsLibrary) {
  Home h;
  const fs::path game = h.hq / "game";
  fs::create_directories(game / "Assets");
  fs::create_directories(game / "ProjectSettings");
  sized(game / "Library" / "cache.bin", 2 * 1024 * 1024);
  const StorageReport r = h.scan();
  ASSERT_EQ(r.items.size(), 1u);
  // The scan had already listed the Library, so only a new look at the project at removal time can
  // notice that it is open.
  write_file(game / "Temp" / "UnityLockfile", "");
  const FreeAnswer a = free_storage({r.items[0].id});
  EXPECT_EQ(a.left, std::vector<std::string>{"Library in game"});
  EXPECT_TRUE(fs::exists(game / "Library" / "cache.bin"));
}

TEST(RebuildableFolders, WalkRules) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  // node_modules inside node_modules: one finding.
  write_file(root / "p" / "package.json", "{}");
  write_file(root / "p" / "node_modules" / "inner" / "package.json", "{}");
  // The outer node_modules is the finding and the walk stops there, or the same bytes would be
  // listed twice.
  fs::create_directories(root / "p" / "node_modules" / "inner" / "node_modules");
  // A target without CACHEDIR.TAG is walked into, not found.
  write_file(root / "r" / "target" / "sub" / "package.json", "{}");
  // This find proves that the walk went on through target as through an ordinary folder.
  fs::create_directories(root / "r" / "target" / "sub" / ".next");
  // A link named node_modules is nothing.
  write_file(root / "l" / "package.json", "{}");
  fs::create_directory_symlink(root / "p" / "node_modules", root / "l" / "node_modules");
  // Hidden folders are not walked, save the listed ones.
  write_file(root / ".cache" / "q" / "package.json", "{}");
  fs::create_directories(root / ".cache" / "q" / "node_modules");
  write_file(root / "v" / ".venv" / "w" / "package.json", "{}");
  // .venv has no pyvenv.cfg here, so it isn't a finding itself, but it is one of the hidden
  // folders that are entered.
  fs::create_directories(root / "v" / ".venv" / "w" / "dist");
  // The second root lies inside the first, and p/node_modules must still come up only once.
  const auto found = find_rebuildable_folders({root, root / "p"}, kOld + 100 * 86400);
  std::vector<std::string> paths;
  for (const auto& f : found.folders) paths.push_back(fs::relative(f.path, root).string());
  // Sorted because directory iteration has no fixed order.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"p/node_modules", "r/target/sub/.next", "v/.venv/w/dist"}));
}

}  // namespace
}  // namespace tamlix::upkeep
