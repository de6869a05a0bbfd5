/*
 * Covers the list of installed apps in apps/installed.json: what a reader accepts, what it fills
 * in, how a writer saves it and what becomes of a damaged file. It also covers icons as data
 * addresses and the copying of folders. Tests set up a list and build folders separately, because
 * a record counts only when its build exists. A record without a build is dropped alone, while a
 * malformed record makes the whole list read as empty.
 */
#include "apps/installed.hpp"

#include <gtest/gtest.h>

#include "apps/apps_fixtures.hpp"
#include "core/files.hpp"
#include "packages/package_fixtures.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Separates the two ways of losing records: one at a time for those that can't be used, all
// together for a file that isn't whole.
TEST(InstalledApps, ReadsOnlyWholeFilesAndBuildsThatExist) {
  TempDir dir;
  // With no file yet, the list is empty and not an error.
  EXPECT_TRUE(apps::read_installed_apps(dir.path()).empty());
  EXPECT_FALSE(apps::find_installed_app(dir.path(), "one"));

  make_build(dir.path(), "one");
  make_build(dir.path(), "two");
  // Shares its id with the first record. The reader keeps both, so five records written give three
  // read: "gone" has no build folder and "Bad-Id" drops out.
  Json second = installed_record("one");
  second["name"] = "Second of that id";
  write_installed(dir.path(), Json::array({installed_record("one"), installed_record("gone"), second,
                                           installed_record("two"), installed_record("Bad-Id")}));
  auto apps = apps::read_installed_apps(dir.path());
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0].id, "one");
  EXPECT_EQ(apps[2].id, "two");
  // With two records of one id, the lookup answers the first in file order.
  EXPECT_EQ(apps::find_installed_app(dir.path(), "one")->name, "App one");

  struct Broken {
    const char* what;
    Json record;
  };
  Json no_time = installed_record("one");
  no_time.erase("installed_at");
  Json native = installed_record("one");
  // The native part may be absent, but once present it must be complete; here "vouched" is
  // missing.
  native["native"] = {{"platform", "macos"}, {"path", "a"}, {"executable", "b"}, {"signer", "c"}};
  Json negative = installed_record("one");
  negative["build"] = -1;
  // Each broken record follows a good one whose build exists, so an empty result shows that one
  // malformed record discards the list.
  for (const Broken& b : {Broken{"no installed_at", no_time}, Broken{"native without vouched", native},
                          Broken{"a negative build", negative}}) {
    write_installed(dir.path(), Json::array({installed_record("two"), b.record}));
    EXPECT_TRUE(apps::read_installed_apps(dir.path()).empty()) << b.what;
  }
  // Valid JSON of the wrong shape, an object in place of an array, reads as empty too.
  write_file(dir / "apps/installed.json", "{\"apps\": {}}");
  EXPECT_TRUE(apps::read_installed_apps(dir.path()).empty());
}

// Screens are worked out from the build's manifest while reading, and the file on disk is left as
// it was.
TEST(InstalledApps, ScreensAreResolvedAgainWhenMissingOrWithoutThemedBackdrops) {
  TempDir dir;
  const fs::path build = make_build(dir.path(), "one");
  write_file(build / "manifest.json",
             R"({"web": {"entry": "app/index.html", "window": {"width": 500, "backgrounds": {"dark": "#000000"}}}})");
  make_build(dir.path(), "plain");
  Json stale = installed_record("one");
  stale["window"] = {{"backgrounds", {{"dark", "#000000"}, {"light", "#ffffff"}}}};
  // Has a desktop part but no backgrounds, so it counts as out of date. The width of 1 tells these
  // old screens from new ones, which take 500 from the manifest.
  stale["screens"] = {{"desktop", {{"width", 1}}}};
  Json pageless = installed_record("plain");
  // An app without a page has no screens to work out, so they stay null.
  pageless["entry"] = nullptr;
  write_installed(dir.path(), Json::array({stale, pageless}));
  auto apps = apps::read_installed_apps(dir.path());
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].screens["desktop"]["width"], 500);
  EXPECT_EQ(apps[0].screens["backgrounds"]["dark"], "#000000");
  EXPECT_TRUE(apps[1].screens.is_null());
  // Only the returned record changes.
  EXPECT_EQ(core::read_json_file(dir / "apps/installed.json")->at("apps")[0]["screens"]["desktop"]["width"], 1);
}

TEST(InstalledApps, WritesTheWholeListAndNeverReplacesAFileThatDoesNotRead) {
  TempDir dir;
  make_build(dir.path(), "one");
  // Goes through the text reader, so the record starts in the form a real file would give and can
  // be compared after the round trip.
  auto one = core::json::read_text<apps::Installed>(installed_record("one").dump());
  ASSERT_TRUE(one);
  ASSERT_TRUE(apps::write_installed_apps(dir.path(), {*one}));
  const std::string text = read_all(dir / "apps/installed.json");
  EXPECT_TRUE(text.starts_with("{\n  \"format\": 1,\n  \"apps\": ["));
  // The two empty fields differ in the file: an empty window is written as null, while an empty
  // native part is left out.
  EXPECT_NE(text.find("\"window\": null"), std::string::npos);
  EXPECT_EQ(text.find("\"native\""), std::string::npos);
  auto back = apps::read_installed_apps(dir.path());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(core::json::write_compact(back[0]), core::json::write_compact(*one));

  // A damaged list holds apps the owner still has: a writer sets it aside first.
  write_file(dir / "apps/installed.json", "{\"apps\": [ {\"id\": \"one\"");
  // Answers an empty list only after the damaged file has been renamed, so the write that follows
  // can't destroy the old bytes.
  auto list = apps::installed_apps_for_change(dir.path());
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->empty());
  bool kept = false;
  for (const auto& e : fs::directory_iterator(dir / "apps"))
    if (e.path().filename().string().starts_with("installed.json.bad-"))
      kept = read_all(e.path()) == "{\"apps\": [ {\"id\": \"one\"";
  EXPECT_TRUE(kept);
  // The damaged file is moved and not copied, so the next write starts a new one.
  EXPECT_FALSE(fs::exists(dir / "apps/installed.json"));
}

TEST(InstalledApps, IconsBecomeDataAddressesWithinTheirLimits) {
  TempDir dir;
  const fs::path build = make_build(dir.path(), "one");
  auto app = *core::json::read_text<apps::Installed>(installed_record("one").dump());
  struct Case {
    const char* icon;
    std::size_t size;
    std::optional<std::string> prefix;
  };
  // 262144 bytes is the largest icon taken, and one byte more gives none. The ending must be a
  // known one in lower case. Size 0 stands for a file that doesn't exist.
  for (const Case& c : {Case{"store/icon.png", 262144, "data:image/png;base64,"},
                        Case{"store/icon.png", 262145, std::nullopt},
                        Case{"store/icon.svg", 10, "data:image/svg+xml;base64,"},
                        Case{"store/icon.PNG", 10, std::nullopt}, Case{"store/icon.jpg", 10, std::nullopt},
                        Case{"store/none.png", 0, std::nullopt}}) {
    app.icon = c.icon;
    if (c.size) write_file(build / c.icon, std::string(c.size, 'x'));
    auto url = apps::installed_icon_data_url(dir.path(), app);
    ASSERT_EQ(url.has_value(), c.prefix.has_value()) << c.icon << " " << c.size;
    if (url) {
      EXPECT_TRUE(url->starts_with(*c.prefix));
      // Base64 turns each started group of 3 bytes into 4 characters: 10 bytes make (10 + 2) / 3 =
      // 4 groups, so 16 characters after the prefix.
      EXPECT_EQ(url->size(), c.prefix->size() + (c.size + 2) / 3 * 4);
    }
  }
}

// Reads an icon straight from package bytes, then from an installed build, and puts name, kind and
// icon together for display.
TEST(InstalledApps, PackageIconsAndFacesComeFromThePackage) {
  auto manifest = minimal_manifest();
  manifest["icon"] = "store/icon.webp";
  auto content = minimal_content();
  content.emplace_back("store/icon.webp", "webp bytes");
  auto pkg = packages::read_package_bytes(make_package(manifest, content, test_seed(3)));
  ASSERT_TRUE(pkg) << pkg.error();
  EXPECT_EQ(apps::package_icon_data_url(*pkg), "data:image/png;base64," + core::base64_encode("webp bytes"));
  EXPECT_EQ(apps::manifest_id(*pkg), "demo");
  // Changed after reading, so the manifest names an entry the package lacks. The answer is empty
  // text, not an error.
  pkg->manifest["icon"] = "store/missing.png";
  EXPECT_EQ(apps::package_icon_data_url(*pkg), "");

  TempDir dir;
  const fs::path build = make_build(dir.path(), "game");
  write_file(build / "store/icon.png", "png");
  Json game = installed_record("game");
  game["kind"] = "game";
  write_installed(dir.path(), Json::array({game}));
  auto face = apps::app_face(dir.path(), dir.path(), "game");
  ASSERT_TRUE(face);
  EXPECT_EQ(face->name, "App game");
  EXPECT_TRUE(face->game);
  EXPECT_EQ(face->icon, "data:image/png;base64," + core::base64_encode("png"));
  EXPECT_FALSE(apps::app_face(dir.path(), dir.path(), "other"));
}

TEST(InstalledApps, CopiesFoldersAndFilesButNoLinks) {
  TempDir dir;
  write_file(dir / "from/a.txt", "a");
  write_file(dir / "from/deep/b.txt", "b");
  fs::create_symlink("/etc/passwd", dir / "from/link");
  // The target's parent folder doesn't exist yet either, so the copy has to make it.
  ASSERT_TRUE(apps::copy_folder_tree(dir / "from", dir / "to/here"));
  EXPECT_EQ(read_all(dir / "to/here/a.txt"), "a");
  EXPECT_EQ(read_all(dir / "to/here/deep/b.txt"), "b");
  // symlink_status looks at the link itself. A plain exists would follow it and could miss a
  // copied link whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "to/here/link")));
  EXPECT_FALSE(apps::copy_folder_tree(dir / "nothing", dir / "to/other"));
}

