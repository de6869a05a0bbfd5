/*
 * Checks the list of apps that run straight from folders on the owner's disk: how they are listed,
 * shown with an icon, run, opened, rebuilt and removed. Local gives a test a temporary home and
 * data directory and registers folders there; the test then calls app_runtime and compares the
 * returned views with the registry and the installed records read back from disk. Those records
 * are shared by the steps of a test, so running a folder before or after a store copy is written
 * gives different answers.
 */
#include "app_runtime/local_app_list.hpp"

#include <gtest/gtest.h>

#include "app_runtime/folder_apps.hpp"
#include "apps/apps_fixtures.hpp"
#include "apps/installed.hpp"
#include "core/files.hpp"
#include "packages/local_apps.hpp"
#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
namespace rt = tamlix::app_runtime;

namespace {

struct Local {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path data = dir / "data";
  Local() {
    fs::create_directories(home);
    // The list of open apps takes no data directory, so what an earlier test noted there could
    // carry over; it is emptied for a known start.
    rt::note_open_apps({});
  }
  // A failed registration is reported with EXPECT and the path is still returned, so a test goes
  // on and may then fail a second time further down.
  fs::path folder(const std::string& rel, const std::string& id, const std::string& name = "Demo") {
    Json m = minimal_manifest();
    m["id"] = id;
    m["name"] = name;
    const fs::path f = home / rel;
    write_app(f, m);
    EXPECT_TRUE(packages::add_local_app(data, home, f, "added"));
    return f;
  }
  std::vector<rt::FolderView> list() { return rt::list_folder_views(data, home); }
  // Writes a list holding just this record, so an install made from a folder under the same id
  // gives way to one whose source is the catalog.
  void store_copy(const std::string& id) {
    Json record = installed_record(id);
    record["source"] = "catalog";
    write_installed(data, Json::array({record}));
    make_build(data, id);
  }
};

std::string names(const std::vector<rt::FolderView>& views) {
  std::string out;
  for (const auto& v : views) out += v.name + ";";
  return out;
}

}  // namespace

TEST(LocalAppList, ListsReadableFoldersByNameAndDropsTheRest) {
  Local l;
  EXPECT_TRUE(l.list().empty());
  // Added as beta, Alpha, alpha, so the order expected below can't be the order of adding.
  l.folder("b", "beta", "beta");
  l.folder("A1", "alpha1", "Alpha");
  l.folder("a2", "alpha2", "alpha");
  const fs::path gone = l.folder("gone", "gone", "Gone");
  fs::remove_all(gone);
  EXPECT_EQ(names(l.list()), "Alpha;alpha;beta;");
  // After the listing the registry holds three of the four folders added. The deleted one is not
  // put among the hidden ones, unlike a folder taken out with remove_local_app.
  const core::Registry after = core::read_local_apps(l.data);
  EXPECT_EQ(after.folders.size(), 3u);
  EXPECT_TRUE(after.hidden.empty());
  const auto views = l.list();
  EXPECT_EQ(views[0].shown, "~/A1");
  EXPECT_EQ(views[0].how, "added");
  EXPECT_FALSE(views[0].zorv);
  // The check is on compact text, so it pins that an unset optional is written as null rather than
  // left out, and that error follows other_copy.
  const std::string json = core::json::write_compact(views[0]);
  EXPECT_NE(json.find("\"other_copy\":null,\"error\":null"), std::string::npos) << json;
}

TEST(LocalAppList, RunningAndOtherCopiesAreTold) {
  Local l;
  const fs::path f = l.folder("Apps/demo", "demo");
  auto views = l.list();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_FALSE(views[0].running);
  EXPECT_TRUE(views[0].icon.starts_with("data:image/png;base64,"));
  // Running installs the folder's app, and from then on its view carries no icon data.
  ASSERT_TRUE(rt::run_folder_app(l.data, l.home, f, false));
  views = l.list();
  EXPECT_TRUE(views[0].running);
  EXPECT_EQ(views[0].icon, "");
  EXPECT_FALSE(views[0].other_copy);
  // The same id now belongs to a catalog install, so the folder stops counting as running and
  // names the other copy instead.
  l.store_copy("demo");
  views = l.list();
  EXPECT_FALSE(views[0].running);
  EXPECT_EQ(views[0].other_copy, "the App Store");
}

TEST(LocalAppList, IconsAreSmallFilesOfTheFolder) {
  TempDir dir;
  write_file(dir / "store" / "Icon.SVG", "<svg/>");
  write_file(dir / "store" / "icon.jpeg", "jpeg");
  write_file(dir / "store" / "icon.svg", "<svg/>");
  // This one is refused for its 600,000 bytes; its name and place are fine.
  write_file(dir / "store" / "big.png", std::string(600'000, 'x'));
  write_file(dir.path().parent_path() / "outside.png", "x");
  fs::create_symlink(dir / "store" / "icon.jpeg", dir / "store" / "link.png");
  // The type follows the extension as written: .SVG falls back to image/png where .svg gives
  // image/svg+xml, both with the same six bytes encoded as PHN2Zy8+. The file outside and the
  // link's target do exist, so their empty answers come from where they sit, not from a failed
  // read.
  const std::pair<std::string, std::string> cases[] = {
      {"store/Icon.SVG", "data:image/png;base64,PHN2Zy8+"}, {"store/icon.jpeg", "data:image/jpeg;base64,anBlZw=="},
      {"store/icon.svg", "data:image/svg+xml;base64,PHN2Zy8+"}, {"../outside.png", ""}, {"store/big.png", ""},
      {"store/link.png", ""}, {"/etc/hostname", ""}, {"", ""}, {"missing.png", ""}};
  for (const auto& [icon, url] : cases) EXPECT_EQ(rt::folder_icon(dir.path(), Json{{"icon", icon}}), url) << icon;
  EXPECT_EQ(rt::folder_icon(dir.path(), Json{{"icon", 3}}), "");
}

TEST(LocalAppList, RemovingAFolderUninstallsOnlyItsOwnCopyAndHidesIt) {
  Local l;
  const fs::path f = l.folder("Apps/demo", "demo");
  const std::string key = packages::folder_key(f);
  // A key is matched as exact text, so one slash too many names no folder.
  EXPECT_EQ(rt::remove_local_app(l.data, key + "/").error(), "that folder isn't one of your local apps");
  ASSERT_TRUE(rt::run_folder_app(l.data, l.home, f, false));
  ASSERT_TRUE(rt::remove_local_app(l.data, key));
  EXPECT_FALSE(apps::find_installed_app(l.data, "demo"));
  core::Registry r = core::read_local_apps(l.data);
  EXPECT_TRUE(r.folders.empty());
  EXPECT_EQ(r.hidden, std::vector<std::string>{key});
  EXPECT_TRUE(fs::exists(f / "manifest.json"));

  l.folder("Apps/demo", "demo");
  l.store_copy("demo");
  // Puts the key among the hidden ones beforehand, so the single entry expected at the end shows
  // that a removal adds no duplicate.
  ASSERT_TRUE(packages::update_local_apps(l.data, [&](core::Registry& reg) { reg.hidden.push_back(key); }));
  ASSERT_TRUE(rt::remove_local_app(l.data, key));
  EXPECT_EQ(apps::find_installed_app(l.data, "demo")->source, "catalog");
  EXPECT_EQ(core::read_local_apps(l.data).hidden, std::vector<std::string>{key});
}

TEST(LocalAppList, OpeningRunsTheFolderAndReplacesOtherCopiesOnlyWhenAsked) {
  Local l;
  const fs::path f = l.folder("Apps/demo", "demo");
  const std::string key = packages::folder_key(f);
  std::vector<std::string> routes;
  auto route = [&](const std::string& r) -> Result<void> {
    routes.push_back(r);
    return {};
  };
  l.store_copy("demo");
  // Without leave to replace, the store copy stays and no route is opened; with it, the folder's
  // copy takes over.
  EXPECT_NE(rt::open_local_app(l.data, l.home, key, false, route).error().find("from the App Store is installed already"),
            std::string::npos);
  EXPECT_TRUE(routes.empty());
  EXPECT_EQ(rt::open_local_app(l.data, l.home, key, true, route), "Demo");
  EXPECT_EQ(routes, std::vector<std::string>{"#/app/demo"});
  EXPECT_TRUE(core::read_local_apps(l.data).folders[0].kept);
  EXPECT_EQ(apps::find_installed_app(l.data, "demo")->source, "folder");
  EXPECT_EQ(rt::open_local_app(l.data, l.home, "/nowhere", false, route).error(),
            "that folder isn't one of your local apps");
}

TEST(LocalAppList, LoadingABuildNeedsAFolderThatRan) {
  Local l;
  const fs::path f = l.folder("Apps/demo", "demo");
  EXPECT_EQ(rt::load_app_build(l.data, l.home, "demo").error(), "demo doesn't run from a folder of yours");
  ASSERT_TRUE(rt::run_folder_app(l.data, l.home, f, false));
  EXPECT_EQ(rt::load_app_build(l.data, l.home, "demo"), false);
  // A changed file time is enough to count as a new build; straight after a run the answer was
  // false.
  set_mtime(f / "app" / "index.html", 1'700'000'000);
  EXPECT_EQ(rt::load_app_build(l.data, l.home, "demo"), true);
}
