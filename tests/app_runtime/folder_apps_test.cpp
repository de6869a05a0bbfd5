/*
 * Checks how app folders on the owner's disk become installed apps. A run compares the folder's
 * fingerprint with the one in the local app list, packs and installs only on a difference, and
 * writes the new fingerprint or the error back to that list. Open apps, copies from another source
 * and broken folders each hold a run back in their own way. The same path serves an app that is
 * being opened, through resolve_app_copy, and finished projects under HQ, through discover_hq_apps
 * and take_in_hq_apps. The set of open apps is shared by the whole process, so Owner clears it
 * before and after each test.
 */
#include "app_runtime/folder_apps.hpp"
#include "app_runtime/local_app_list.hpp"

#include <gtest/gtest.h>

#include "app_runtime/app_views.hpp"
#include "apps/apps_fixtures.hpp"
#include "apps/installed.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "packages/local_apps.hpp"
#include "packages/local_folders.hpp"
#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
namespace rt = tamlix::app_runtime;

namespace {

// A home with app folders in it, the data folder beside it, and no app open.
struct Owner {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path data = dir / "data";
  Owner() {
    fs::create_directories(home);
    rt::note_open_apps({});
  }
  ~Owner() { rt::note_open_apps({}); }
  fs::path folder(const std::string& rel, const std::string& id = "demo",
                  const std::function<void(Json&)>& change = nullptr) {
    Json m = minimal_manifest();
    m["id"] = id;
    if (change) change(m);
    const fs::path f = home / rel;
    write_app(f, m);
    return f;
  }
  // Reads the list from disk on each call, so an entry taken earlier is a snapshot that can be
  // compared with a later one. Folders are matched by folder_key, the form in which the list keeps
  // their paths.
  std::optional<core::Entry> entry(const fs::path& folder) const {
    for (const core::Entry& e : core::read_local_apps(data).folders)
      if (e.path == packages::folder_key(folder)) return e;
    return std::nullopt;
  }
  bool staging_empty() const {
    const fs::path staging = data / "apps" / "checks";
    // The existence check has to come first, because is_empty throws for a path that isn't there.
    return !fs::exists(staging) || fs::is_empty(staging);
  }
};

// One string for each way a run can end: "demo rebuilt", "demo current" or "error: " with the
// reason.
std::string outcome(const Result<rt::FolderRun>& run) {
  if (!run) return "error: " + run.error();
  return run->app.id + (run->rebuilt ? " rebuilt" : " current");
}

}  // namespace

TEST(FolderApps, AFolderIsPackedOnlyWhenItChanged) {
  Owner o;
  const fs::path f = o.folder("Apps/demo");
  EXPECT_EQ(outcome(rt::run_folder_app(o.data, o.home, f, false)), "demo rebuilt");
  auto first = o.entry(f);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "demo");
  EXPECT_EQ(first->how, "tamlix");
  EXPECT_EQ(first->sig, packages::folder_fingerprint(f));
  EXPECT_EQ(apps::find_installed_app(o.data, "demo")->source, "folder");
  EXPECT_TRUE(o.staging_empty());

  EXPECT_EQ(outcome(rt::run_folder_app(o.data, o.home, f, false)), "demo current");
  EXPECT_EQ(o.entry(f)->sig, first->sig);

  // The content stays the same and only the file's time changes, which is enough for a new
  // fingerprint and so for a new pack.
  set_mtime(f / "app" / "index.html", 1'700'000'000);
  EXPECT_EQ(outcome(rt::run_folder_app(o.data, o.home, f, false)), "demo rebuilt");
  EXPECT_NE(o.entry(f)->sig, first->sig);
  EXPECT_TRUE(o.staging_empty());
}

TEST(FolderApps, AnOpenAppIsNeverRebuiltUnderTheOwner) {
  Owner o;
  const fs::path f = o.folder("Apps/demo");
  ASSERT_EQ(outcome(rt::run_folder_app(o.data, o.home, f, false)), "demo rebuilt");
  const std::string sig = o.entry(f)->sig;
  set_mtime(f / "app" / "index.html", 1'700'000'000);
  rt::note_open_apps({"appview-demo"});
  EXPECT_TRUE(rt::held("demo"));
  // "current" here doesn't mean up to date: the file has changed, but the open app keeps its
  // build. The old fingerprint stays in the list, so the change is still noticed later.
  EXPECT_EQ(outcome(rt::run_folder_app(o.data, o.home, f, false)), "demo current");
  EXPECT_EQ(o.entry(f)->sig, sig);
  // The owner's own request to load the build does not wait for him to close it.
  EXPECT_EQ(outcome(rt::refresh_local_app(o.data, o.home, f, false)), "demo rebuilt");
  rt::note_open_apps({});
  EXPECT_FALSE(rt::held("demo"));
}

TEST(FolderApps, ACopyFromElsewhereIsReplacedOnlyWhenTheOwnerSaysSo) {
  Owner o;
  const fs::path f = o.folder("Apps/demo");
  const std::pair<std::string, std::string> sources[] = {{"catalog", "the App Store"}, {"file", "a file"}};
  for (const auto& [source, origin] : sources) {
    Json record = installed_record("demo");
    record["source"] = source;
    // Writes the whole list anew, so each round starts with one copy of demo, from that round's
    // source.
    write_installed(o.data, Json::array({record}));
    make_build(o.data, "demo");
    EXPECT_EQ(rt::other_copy_origin(o.data, *apps::find_installed_app(o.data, "demo")), origin);
    const std::string refusal = "error: App demo from " + origin +
                                " is installed already; Run this folder puts this one in its place (its saved data stays)";
    EXPECT_EQ(outcome(rt::run_folder_app(o.data, o.home, f, false)), refusal);
    // The refusal is also kept in the folder's entry, and a later run that succeeds clears it, as
    // the end of this test checks.
    EXPECT_EQ("error: " + o.entry(f)->error.value_or(""), refusal);
    EXPECT_EQ(rt::resolve_app_copy(o.data, o.home, "demo"), rt::CopyResolution::not_local);
  }
  // The last argument is the owner's word to replace the other copy; the runs above passed false
  // and were refused.
  EXPECT_EQ(outcome(rt::run_folder_app(o.data, o.home, f, true)), "demo rebuilt");
  const auto app = apps::find_installed_app(o.data, "demo");
  EXPECT_EQ(app->source, "folder");
  EXPECT_FALSE(rt::other_copy_origin(o.data, *app));
  EXPECT_FALSE(o.entry(f)->error);
}

TEST(FolderApps, FoldersThatAreNotThereOrAreLinksAreRefusedByName) {
  Owner o;
  const fs::path real = o.folder("Apps/demo");
  // The link leads to a folder that would run, so the refusal is about the link itself.
  fs::create_directory_symlink(real, o.home / "link");
  EXPECT_EQ(outcome(rt::run_folder_app(o.data, o.home, o.home / "link", false)),
            "error: its folder is a link, not a folder");
  EXPECT_EQ(outcome(rt::run_folder_app(o.data, o.home, o.home / "gone", false)), "error: its folder ~/gone is gone");
  EXPECT_EQ(o.entry(o.home / "gone")->error, "its folder ~/gone is gone");
  EXPECT_FALSE(apps::find_installed_app(o.data, "demo"));
}

TEST(FolderApps, TheLastFolderRunOfAnIdIsTheSyncedOne) {
  Owner o;
  const fs::path a = o.folder("One/demo"), b = o.folder("Two/demo");
  ASSERT_EQ(outcome(rt::run_folder_app(o.data, o.home, a, false)), "demo rebuilt");
  EXPECT_EQ(packages::find_local_app(o.data, "demo"), a);
  ASSERT_EQ(outcome(rt::run_folder_app(o.data, o.home, b, false)), "demo rebuilt");
  // Both folders carry the id demo, but just one can be the source of the installed copy. Running
  // the second empties the first one's fingerprint, and find_local_app then gives the second.
  EXPECT_TRUE(o.entry(a)->sig.empty());
  EXPECT_EQ(packages::find_local_app(o.data, "demo"), b);
}

TEST(FolderApps, AFailedPackLeavesTheOldCopyAndNoStagingFile) {
  Owner o;
  const fs::path f = o.folder("Apps/demo");
  ASSERT_EQ(outcome(rt::run_folder_app(o.data, o.home, f, false)), "demo rebuilt");
  const auto before = apps::find_installed_app(o.data, "demo");
  // Index.html beside index.html: two names that differ only in case make the pack fail. This
  // needs a file system that tells them apart, or the write would just replace the page.
  write_file(f / "app" / "Index.html", "twin");
  auto run = rt::run_folder_app(o.data, o.home, f, false);
  ASSERT_FALSE(run);
  EXPECT_EQ(o.entry(f)->error, run.error());
  EXPECT_FALSE(o.entry(f)->sig.empty());
  EXPECT_TRUE(o.staging_empty());
  EXPECT_EQ(apps::find_installed_app(o.data, "demo")->build, before->build);
}

TEST(FolderApps, ResolvingACopyRunsItsFolderOnlyForFolderCopies) {
  Owner o;
  EXPECT_EQ(rt::resolve_app_copy(o.data, o.home, "demo"), rt::CopyResolution::not_local);
  const fs::path f = o.folder("Apps/demo");
  // Adding lists the folder without packing it, so the first resolve has to build it and reports
  // rebuilt.
  ASSERT_TRUE(packages::add_local_app(o.data, o.home, f, "added"));
  EXPECT_EQ(rt::resolve_app_copy(o.data, o.home, "demo"), rt::CopyResolution::rebuilt);
  EXPECT_EQ(rt::resolve_app_copy(o.data, o.home, "demo"), rt::CopyResolution::current);
  set_mtime(f / "manifest.json", 1'700'000'000);
  EXPECT_EQ(rt::resolve_app_copy(o.data, o.home, "demo"), rt::CopyResolution::rebuilt);
  fs::remove_all(f);
  // With its folder gone the installed copy is still usable, so this is current and not an error.
  EXPECT_EQ(rt::resolve_app_copy(o.data, o.home, "demo"), rt::CopyResolution::current);
}

TEST(FolderApps, HqFoldersRunOnceTheyAreFinished) {
  Owner o;
  const fs::path hq = o.home / "HQ";
  const std::int64_t now = core::unix_now_secs();
  // Sets the time of every file in a folder to secs before now. It has to run after the last file
  // is written, as a later write would make the folder look fresh again.
  auto age = [&](const fs::path& folder, std::int64_t secs) {
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) set_mtime(e.path(), now - secs);
  };
  const fs::path fresh = o.folder("HQ/projects/game/app", "game");
  const fs::path old = o.folder("HQ/projects/old/app", "old");
  const fs::path broken = o.folder("HQ/projects/broken/app", "broken");
  const fs::path ours = o.folder("HQ/projects/ours/app", "ours", [](Json& m) { m["publisher"]["id"] = "tamlix"; });
  write_file(broken / "app" / "Index.html", "twin");
  // Three ages for three cases: 3 seconds is too fresh to count as finished, 604,801 is one second
  // more than a week and too old, and 60 lies between, so the broken folder is really tried and
  // gets its error. The fresh and the old one are listed but not run.
  age(fresh, 3);
  age(old, 604'801);
  age(broken, 60);

  EXPECT_EQ(rt::discover_hq_apps(o.data, o.home, hq, now), std::vector<std::string>{});
  EXPECT_EQ(o.entry(fresh)->how, "found");
  EXPECT_TRUE(o.entry(old));
  EXPECT_FALSE(o.entry(ours));
  ASSERT_TRUE(o.entry(broken)->error);
  EXPECT_FALSE(apps::find_installed_app(o.data, "game"));

  // After a turn the finished app joins Apps → Local by its name, and the app list hears of it once.
  int told = 0;
  const auto listening = core::add_event_listener([&](const std::string& name, const std::string&) {
    if (name == "dovrin://apps-changed") ++told;
  });
  // The time is passed in, so nothing has to wait: five seconds on, the fresh folder is 8 seconds
  // old and counts as finished. The result holds names, not ids, hence "Demo" for game.
  EXPECT_EQ(rt::take_in_hq_apps(o.data, o.home, hq, now + 5), std::vector<std::string>{"Demo"});
  EXPECT_EQ(told, 1);
  EXPECT_EQ(apps::find_installed_app(o.data, "game")->source, "folder");
  EXPECT_FALSE(apps::find_installed_app(o.data, "old"));
  // A folder that ran, or failed, is never chosen again, and a turn that made nothing tells nobody.
  EXPECT_EQ(rt::take_in_hq_apps(o.data, o.home, hq, now + 10), std::vector<std::string>{});
  EXPECT_EQ(told, 1);
  // The listener holds a reference to told, a local variable, so it must be gone before the test
  // returns.
  core::remove_event_listener(listening);
  EXPECT_EQ(rt::discover_hq_apps(o.data, o.home, o.home / "nothing", now), std::vector<std::string>{});
}
