/*
 * Checks the registry of local app folders and the rules for what a typed name or path may stand
 * for. add_local_app reads a folder's manifest, merges its entry into the registry file under the
 * data folder and saves it; the lookups read that file back. check_source_folder turns text into
 * an installed app, a folder, a package or a refusal, using the registry, the saved settings and
 * the installed list. The last tests cover reading a manifest, noticing a changed folder, walking
 * a tree for apps and knowing system folder names.
 */
#include "packages/local_apps.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/settings.hpp"
#include "packages/local_folders.hpp"
#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace fs = std::filesystem;

namespace {

// A temporary home with the data folder beside it.
struct Places {
  // Declared first because home and data are built from it, and members are set up in the order
  // they are declared.
  TempDir dir;
  fs::path home = dir / "home";
  fs::path data = dir / "data";
  Places() {
    fs::create_directories(home);
    fs::create_directories(data);
  }
  fs::path app(const std::string& rel, const std::string& id = "demo") {
    Json m = minimal_manifest();
    m["id"] = id;
    write_file(home / rel / "manifest.json", m.dump());
    return home / rel;
  }
};

// Flattens an outcome to one line, so a table can compare kinds, paths and refusals as text. After
// the first two kinds are ruled out, std::get takes the package and would throw on anything else.
std::string source_text(const Result<packages::AppSource>& s) {
  if (!s) return "refused: " + s.error();
  if (auto* i = std::get_if<packages::SourceInstalled>(&*s)) return "installed " + i->id;
  if (auto* f = std::get_if<packages::SourceFolder>(&*s)) return "folder " + f->path;
  return "package " + std::get<packages::SourcePackage>(*s).path;
}

}  // namespace

TEST(LocalRegistry, ReadsWholeOrNotAtAll) {
  Places p;
  const auto file = core::local_apps_path(p.data);
  // The number is how many folders must be read. One bad entry spoils the whole registry: a folder
  // without an id, a key given twice or text after the JSON reads as 0 folders, not as the part
  // that made sense. The second case gives the fields by position in an array and still reads.
  const std::pair<std::string, std::size_t> cases[] = {
      {R"({"format":1,"folders":[{"path":"/a","id":"a"},{"path":"/b","id":"b"}],"hidden":["/c"]})", 2},
      {R"([1,[{"path":"/a","id":"a"}],[]])", 1},
      {R"({"folders":[{"path":"/a"}]})", 0},
      {R"({"folders":[{"path":"/a","id":"a","id":"b"}]})", 0},
      {"[] x", 0},
  };
  for (const auto& [text, folders] : cases) {
    write_file(file, text);
    EXPECT_EQ(core::read_local_apps(p.data).folders.size(), folders) << text;
  }
}

TEST(LocalRegistry, AddingAFolderKeepsOneEntryAndItsRunFacts) {
  Places p;
  const fs::path folder = p.app("apps/demo");
  const std::string key = packages::folder_key(folder);
  core::Registry seeded;
  // An older entry for the same path: id and how are to be replaced, while sig, error, synced_at
  // and kept must survive.
  seeded.folders.push_back({key, "old", "found", "abc", "it broke", 9, true});
  // Adding a folder must take it off the hidden list and leave other hidden paths there.
  seeded.hidden = {key, "/elsewhere"};
  write_file(core::local_apps_path(p.data), packages::local_apps_json(seeded));
  auto added = packages::add_local_app(p.data, p.home, folder, "added");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->id, "demo");
  EXPECT_EQ(added->how, "added");
  // An entry marked added stays so when it is added again as dovrin, though found gave way to
  // added above.
  auto again = packages::add_local_app(p.data, p.home, folder, "dovrin");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->how, "added");
  const auto registry = core::read_local_apps(p.data);
  ASSERT_EQ(registry.folders.size(), 1u);
  EXPECT_EQ(registry.folders[0].sig, "abc");
  EXPECT_EQ(registry.folders[0].error, "it broke");
  EXPECT_EQ(registry.folders[0].synced_at, 9);
  EXPECT_TRUE(registry.folders[0].kept);
  EXPECT_EQ(registry.hidden, std::vector<std::string>{"/elsewhere"});
  EXPECT_EQ(registry.format, 1u);

  const fs::path second = p.app("apps/notes", "notes");
  ASSERT_TRUE(packages::add_local_app(p.data, p.home, second, "terminal"));
  // The exact text counts: fields in this order and new folders at the end. error and kept are
  // left out when unset, as for notes, while an empty sig and a synced_at of 0 are still written.
  // Doubled braces are fmt's form of a single one.
  EXPECT_EQ(read_all(core::local_apps_path(p.data)),
            fmt::format(R"({{
  "format": 1,
  "folders": [
    {{
      "path": "{}",
      "id": "demo",
      "how": "added",
      "sig": "abc",
      "error": "it broke",
      "synced_at": 9,
      "kept": true
    }},
    {{
      "path": "{}",
      "id": "notes",
      "how": "terminal",
      "sig": "",
      "synced_at": 0
    }}
  ],
  "hidden": [
    "/elsewhere"
  ]
}})",
                        key, packages::folder_key(second)));
}

TEST(LocalRegistry, ADamagedRegistryIsKeptAsideNotReplacedWithAShortList) {
  Places p;
  const fs::path folder = p.app("apps/demo");
  // The stray oops makes the whole text unreadable, though the entry before it looks fine. Saving
  // a new list over it would lose /mine, so the old bytes must turn up under another name.
  write_file(core::local_apps_path(p.data), R"({"folders": [{"path": "/mine", "id": "x"}], oops})");
  ASSERT_TRUE(packages::add_local_app(p.data, p.home, folder, "added"));
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(p.data / "apps"))
    if (e.path().filename().string().starts_with("local.json.bad-")) aside.push_back(read_all(e.path()));
  EXPECT_EQ(aside, std::vector<std::string>{R"({"folders": [{"path": "/mine", "id": "x"}], oops})"});
  EXPECT_EQ(core::read_local_apps(p.data).folders.size(), 1u);
}

TEST(LocalRegistry, FindsTheSyncedFolderNewestFirst) {
  Places p;
  const fs::path a = p.app("a"), b = p.app("b"), c = p.app("c");
  core::Registry r;
  // c has the latest synced_at, 99, but an empty sig, so it is passed over and b wins with 7. Once
  // b's folder is gone, the search falls back to a with 5.
  r.folders = {{packages::folder_key(a), "demo", "added", "s1", std::nullopt, 5, false},
               {packages::folder_key(b), "demo", "found", "s2", std::nullopt, 7, false},
               {packages::folder_key(c), "demo", "found", "", std::nullopt, 99, false}};
  write_file(core::local_apps_path(p.data), packages::local_apps_json(r));
  EXPECT_EQ(packages::find_local_app(p.data, "demo"), b);
  EXPECT_EQ(core::local_copy_of_app(p.data, "demo")->how, "found");
  fs::remove_all(b);
  EXPECT_EQ(packages::find_local_app(p.data, "demo"), a);
  EXPECT_EQ(packages::find_local_app(p.data, "other"), std::nullopt);
  // This list doesn't need a sig, so c is in it; b is left out because its folder is gone.
  EXPECT_EQ(packages::local_app_folders(p.data), (std::vector<std::string>{packages::folder_key(a), packages::folder_key(c)}));
  EXPECT_TRUE(packages::known_local_folder(p.data, packages::folder_key(a)));
  // The path must match a registered one character for character, so a slash at the end makes it
  // unknown.
  EXPECT_EQ(packages::known_local_folder(p.data, packages::folder_key(a) + "/").error(),
            "that folder isn't one of your local apps");
  EXPECT_TRUE(core::is_local_source("drawer"));
  EXPECT_FALSE(core::is_local_source("found"));
}

TEST(SourceFolder, WhatATypedNameMayStandFor) {
  Places p;
  p.app("apps/demo");
  p.app("Library/demo");
  write_file(p.home / "apps/plain/readme.txt", "x");
  write_file(p.home / "apps/game.vapp", "x");
  write_file(p.home / "apps/game.VAPP", "x");
  fs::create_directory_symlink(p.home / "apps", p.home / "linked");
  const fs::path hq = p.dir / "hq";
  write_file(hq / "team/app/manifest.json", minimal_manifest().dump());
  core::Settings settings = core::default_settings(p.home);
  // check_source_folder isn't handed the HQ folder; it learns it from the settings in the data
  // folder, so they must be saved first.
  settings.hq_root = hq.string();
  ASSERT_TRUE(core::save_settings(p.data, settings));
  const fs::path drive = p.dir / "drive";
  write_file(drive / "Users/x/manifest.json", "{}");
  write_file(drive / "work/app/manifest.json", "{}");
  // An installed app, and a local one kept in a folder no check takes.
  write_file(p.data / "apps/installed.json",
             R"({"format":1,"apps":[{"id":"notes","name":"Notes","build":2,"source":"catalog"}]})");
  fs::create_directories(core::app_build_dir(p.data, "notes", 2));
  core::Registry r;
  // stray is registered but lies outside home, HQ and the drives. Its name is found, yet the
  // folder still goes through the place check and is refused, so being registered doesn't widen
  // what can be sent.
  r.folders = {{packages::folder_key(p.dir / "elsewhere"), "stray", "added", "", std::nullopt, 0, false}};
  fs::create_directories(p.dir / "elsewhere");
  write_file(core::local_apps_path(p.data), packages::local_apps_json(r));

  const std::string home = p.home.string();
  // A bare word is looked up as an app, without its outer spaces; a path must be full or start
  // with ~/, so apps/demo is refused though that folder exists under home. A path with .. is
  // refused even when it leads to a good folder. ~/.config/demo doesn't exist, yet the answer
  // isn't that it isn't there, so the rule on names comes before the look on disk.
  const std::pair<std::string, std::string> cases[] = {
      {"  ", "refused: say which app"},
      {" notes ", "installed notes"},
      {"stray", fmt::format("refused: Tamlix sends apps from your home folder, your HQ folder or a folder on one of "
                            "this computer's drives, and {} is none of those",
                            (p.dir / "elsewhere").string())},
      {"zzz", "refused: no app called zzz is installed or in Apps → Local; give the folder it was built in"},
      {"apps/demo", "refused: give the app's folder (or a .vapp) by its full path"},
      {"~", "refused: give the app's folder (or a .vapp) by its full path"},
      {"~/", "refused: that's your whole home folder"},
      {"~/apps/demo", "folder " + home + "/apps/demo"},
      {home + "/apps/game.vapp", "package " + home + "/apps/game.vapp"},
      {"~/apps/game.VAPP", "refused: that isn't an app's folder or a .vapp"},
      {"~/apps/plain", "refused: that folder has no manifest.json: it isn't an app yet (node vapp.mjs new makes one)"},
      {"~/apps/none", "refused: ~/apps/none isn't there"},
      {"~/Library/demo", "refused: Tamlix won't send anything from ~/Library/demo"},
      {"~/.config/demo", "refused: Tamlix won't send anything from ~/.config/demo"},
      {"~/apps/../apps/demo", "refused: Tamlix won't send anything from ~/apps/../apps/demo"},
      {"~/linked/demo", "refused: that path goes through a link"},
      {"/usr/share", "refused: Tamlix sends apps from your home folder, your HQ folder or a folder on one of this "
                     "computer's drives, and /usr/share is none of those"},
      {hq.string(), "refused: that's your whole HQ folder, not an app"},
      {(hq / "team/app").string(), "folder " + (hq / "team/app").string()},
      {drive.string(), "refused: that's a whole drive, not an app"},
      {(drive / "Users/x").string(), "refused: Tamlix won't send anything from " + (drive / "Users/x").string()},
      {(drive / "work/app").string(), "folder " + (drive / "work/app").string()},
  };
  for (const auto& [text, answer] : cases)
    EXPECT_EQ(source_text(packages::check_source_folder(p.data, p.home, text, {drive.string()})), answer) << text;
  // A package one byte over 2 GiB.
  write_all(p.home / "apps/big.vapp", "");
  // Stretches the file without writing its contents: 2 GiB is 2,147,483,648 bytes, and this is one
  // more.
  ASSERT_EQ(::truncate((p.home / "apps/big.vapp").c_str(), 2'147'483'649), 0);
  EXPECT_EQ(source_text(packages::check_source_folder(p.data, p.home, "~/apps/big.vapp", {})),
            "refused: that package is over 2 GiB");
  // A folder is not added when the text names no folder.
  EXPECT_EQ(packages::add_local_app(p.data, p.home, p.home / "apps/game.vapp", "added").error(), "that isn't an app's folder");
  write_all(p.home / "apps/demo/manifest.json", R"({"format": "tamlix.app/1", "id": "My App"})");
  EXPECT_EQ(packages::add_local_app(p.data, p.home, p.home / "apps/demo", "added").error(),
            "its id \"My App\" isn't one Tamlix takes (lowercase letters, digits and dashes)");
}

TEST(LocalFolders, TheManifestIsReadOnlyAsAPlainSmallFile) {
  TempDir dir;
  const std::string base = R"({"format": "tamlix.app/1", "id": "demo", "pad": ")";
  // Pads to an exact size: the fill is size less base and the two closing characters. The limit is
  // 262,144 bytes (256 KiB), which still reads, while one byte more is refused.
  auto sized = [&](std::size_t size) { return base + std::string(size - base.size() - 2, 'x') + "\"}"; };
  write_file(dir / "exact/manifest.json", sized(262'144));
  EXPECT_TRUE(packages::read_local_manifest(dir / "exact"));
  write_file(dir / "over/manifest.json", sized(262'145));
  EXPECT_EQ(packages::read_local_manifest(dir / "over").error(), "its manifest.json isn't a plain file");
  fs::create_directories(dir / "linked");
  // The link leads to the manifest that read well above, so being a link is the only reason to
  // refuse it.
  fs::create_symlink(dir / "exact/manifest.json", dir / "linked/manifest.json");
  EXPECT_EQ(packages::read_local_manifest(dir / "linked").error(), "its manifest.json isn't a plain file");
  EXPECT_EQ(packages::read_local_manifest(dir / "none").error(), "it has no manifest.json");
  write_file(dir / "other/manifest.json", R"({"format": "tamlix.app/2", "id": "demo"})");
  EXPECT_EQ(packages::read_local_manifest(dir / "other").error(),
            "its manifest.json isn't a Tamlix app's (format tamlix.app/1)");
  write_file(dir / "broken/manifest.json", "{");
  EXPECT_TRUE(packages::read_local_manifest(dir / "broken").error().starts_with("its manifest.json doesn't read: "));
}

TEST(LocalFolders, TheFingerprintSeesNamesSizesAndTimesOnly) {
  TempDir dir;
  const fs::path app = dir / "app";
  write_file(app / "manifest.json", "{}");
  write_file(app / "app/index.html", "abc");
  const std::string first = packages::folder_fingerprint(app);
  EXPECT_EQ(first.size(), 64u);
  set_mtime(app / "app/index.html", 1'700'000'000);
  const std::string touched = packages::folder_fingerprint(app);
  EXPECT_NE(touched, first);
  // abd is as long as abc and the time is put back below, so a change of contents alone goes
  // unseen.
  write_all(app / "app/index.html", "abd");
  set_mtime(app / "app/index.html", 1'700'000'000);
  EXPECT_EQ(packages::folder_fingerprint(app), touched) << "same size and time";
  const std::string settled = packages::folder_fingerprint(app);
  // The files stay in place as the loop goes on, so they must also be ignored together. The top
  // signature folder, mimetype and .vapp file are skipped, and so are dot names, here at the top
  // and inside app.
  for (const char* ignored : {"signature/x.json", "mimetype", "old.vapp", ".git/HEAD", "app/.swp"}) {
    write_file(app / ignored, "ignored");
    EXPECT_EQ(packages::folder_fingerprint(app), settled) << ignored;
  }
  // A name skipped at the top still counts deeper down.
  write_file(app / "docs/signature", "counted");
  EXPECT_NE(packages::folder_fingerprint(app), settled);
}

TEST(LocalFolders, TheWalkOfHqFindsAppFoldersOnly) {
  TempDir dir;
  const fs::path hq = dir / "hq";
  auto app = [&](const std::string& rel, const std::string& publisher = "me") {
    Json m = minimal_manifest();
    m["publisher"]["id"] = publisher;
    write_file(hq / rel / "manifest.json", m.dump());
  };
  app("Teams/games/snake");
  app("Teams/games/snake/inner");  // not entered: its parent is an app
  app("node_modules/pkg");
  // A folder named build is looked at but not entered: web/build is found by its own manifest,
  // while web2/build/app is not.
  app("web/build");
  app("web2/build/app");
  app("Log/old");
  app(".hidden/app");
  app("a/b/c/d/e");    // depth 5: looked at
  app("a/b/c/d/e2/f");  // depth 6: not read
  // A good manifest, left out of the result because its publisher is tamlix.
  app("shop", "tamlix");
  write_file(hq / "broken/manifest.json", "{");
  std::vector<std::string> found;
  // scan_app_folder_skips hands back the app folders it found. Their order is checked too:
  // capitals come before small letters, so Teams precedes a.
  for (const auto& f : packages::scan_app_folder_skips(hq)) found.push_back(fs::relative(f, hq).string());
  EXPECT_EQ(found, (std::vector<std::string>{"Teams/games/snake", "a/b/c/d/e", "web/build"}));
}

namespace tamlix {
namespace {

// The whole name must match, in any case, so Program Files2 doesn't pass for Program Files. An
// empty part or a lone slash is no system folder.
TEST(SystemFolders, NamedInAnyCase) {
  struct Case {
    std::string part;
    bool system;
  };
  const std::vector<Case> cases = {{"Program Files", true}, {"program files", true}, {"PROGRAM FILES", true},
                                   {"Program Files2", false}, {"$Recycle.Bin", true}, {"Volumes", true},
                                   {"usr", true},           {"Etc", true},           {"apps", false},
                                   {"home", false},          {"", false},              {"/", false}};
  for (const Case& c : cases) EXPECT_EQ(packages::system_folder_name(c.part), c.system) << c.part;
}

}  // namespace
}  // namespace tamlix
