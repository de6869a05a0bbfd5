/*
 * Checks how an app's folder becomes a .vapp package and how the outcome is worded for a chat.
 * Maker supplies a temporary home, a data directory and one demo folder; its make() either checks,
 * which leaves no package, or makes, which writes one beside the folder. Other tests go in through
 * run_make_app and make_and_add_local_app with the JSON argument a caller sends. Packages,
 * installed records and stray files stay in place between calls of a test, so several steps clear
 * up before the next one.
 */
#include "app_runtime/make_app.hpp"

#include <gtest/gtest.h>

#include "app_runtime/app_views.hpp"
#include "apps/apps_fixtures.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "packages/local_apps.hpp"
#include "packages/package_fixtures.hpp"
#include "submission/submissions.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
namespace rt = tamlix::app_runtime;

namespace {

struct Maker {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path data = dir / "data";
  Maker() {
    fs::create_directories(home);
    rt::note_open_apps({});
  }
  // The path is the same on every call and the manifest starts again from the minimal one. Earlier
  // manifest changes are therefore gone, while files a test wrote into the folder by hand stay
  // until it removes them.
  fs::path folder(const std::function<void(Json&)>& change = nullptr) {
    Json m = minimal_manifest();
    if (change) change(m);
    const fs::path f = home / "Apps" / "demo";
    write_app(f, m);
    return f;
  }
  Result<rt::MadeApp> make(const fs::path& f, bool make_mode) {
    return rt::make_app_package(data, home, core::path_text(f), make_mode);
  }
  std::vector<std::string> beside() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home / "Apps")) out.push_back(e.path().filename().string());
    // A directory is read in no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::function<void(Json&)> game(const std::string& category) {
  // The category is captured by value because the returned function outlives the argument, which
  // may be a temporary.
  return [category](Json& m) {
    m["kind"] = "game";
    m["category"] = category;
  };
}

}  // namespace

TEST(MakeApp, TextsAreCutAndNumbersGrouped) {
  // The limit counts characters, not bytes: the first text has five characters in six bytes and is
  // left whole. When a text is cut, the ellipsis takes one of the places, so six characters at a
  // limit of 5 keep four, and a limit of 1 leaves the ellipsis alone.
  EXPECT_EQ(rt::cut_to_chars("héllo", 5), "héllo");
  EXPECT_EQ(rt::cut_to_chars("héllo!", 5), "héll…");
  EXPECT_EQ(rt::cut_to_chars("ééé", 1), "…");
  const std::pair<std::uint64_t, std::string> numbers[] = {{7, "7"}, {1234, "1,234"}, {12345678, "12,345,678"}};
  for (const auto& [n, text] : numbers) EXPECT_EQ(rt::group_thousands(n), text);
  // The unit is chosen before rounding: 1,048,575 bytes is still below a megabyte and so reads
  // 1024.0 KB, while one byte more reads 1.0 MB. Below 1024 the bytes are given plainly.
  const std::pair<std::uint64_t, std::string> sizes[] = {{1023, "1023 bytes"},    {1536, "1.5 KB"},
                                                         {1048575, "1024.0 KB"},  {1048576, "1.0 MB"},
                                                         {1073741824, "1.0 GB"}};
  for (const auto& [n, text] : sizes) EXPECT_EQ(submission::human_size(n), text);
}

TEST(MakeApp, MakeModeWritesThePackageBesideTheFolderAndCheckModeNothing) {
  Maker m;
  const fs::path f = m.folder();
  auto checked = m.make(f, false);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_TRUE(checked->message.starts_with("would make Demo 1.0.0 (build 1), 6 files, ")) << checked->message;
  EXPECT_EQ(m.beside(), std::vector<std::string>{"demo"});
  // A check leaves its working directory empty, yet the signing key is created already at this
  // point.
  EXPECT_TRUE(fs::is_empty(m.data / "apps" / "checks"));
  EXPECT_TRUE(fs::exists(m.data / "apps" / "signing-key.json"));

  auto made = m.make(f, true);
  ASSERT_TRUE(made) << made->message;
  EXPECT_EQ(made->message, "made Demo 1.0.0 (build 1), 6 files, " +
                               submission::human_size(fs::file_size(m.home / "Apps" / "demo-1.0.0.vapp")) +
                               ": ~/Apps/demo-1.0.0.vapp. Install it below, or the App Store → Installed → "
                               "Install from a file…");
  EXPECT_EQ(made->title, "made Demo 1.0.0");
  EXPECT_EQ(m.beside(), (std::vector<std::string>{"demo", "demo-1.0.0.vapp"}));
  // An older package of that name is replaced; anything else there stops the making.
  ASSERT_TRUE(m.make(f, true));
  fs::remove(m.home / "Apps" / "demo-1.0.0.vapp");
  fs::create_directory(m.home / "Apps" / "demo-1.0.0.vapp");
  // A directory can't be replaced as an old package can. Both modes give the same refusal, so a
  // check foretells what making would do.
  for (bool mode : {false, true})
    EXPECT_EQ(m.make(f, mode).error(), "~/Apps/demo-1.0.0.vapp is already there and isn't a package; move it first");
}

TEST(MakeApp, APackageGivenIsReportedAndNeverPacked) {
  Maker m;
  ASSERT_TRUE(m.make(m.folder(), true));
  const fs::path package = m.home / "Apps" / "demo-1.0.0.vapp";
  // The package's path goes in where an app folder is expected. The answer describes it, gives
  // back no folder or local app, and leaves the registry empty.
  auto made = rt::make_and_add_local_app(m.data, m.home, Json{{"app", core::path_text(package)}});
  EXPECT_EQ(made.message, "~/Apps/demo-1.0.0.vapp is a package Tamlix can install (Demo, build 1).");
  EXPECT_EQ(made.title, "Demo is ready to install");
  EXPECT_FALSE(made.folder);
  EXPECT_FALSE(made.local_app);
  EXPECT_TRUE(core::read_local_apps(m.data).folders.empty());
}

TEST(MakeApp, AGameNeedsOneOfTheStoresGenres) {
  struct Case {
    std::string category;
    std::string middle;
  };
  // The three outcomes are a suggestion, no genre given, and no suggestion. A match ignoring case
  // finds Puzzle, RpG leads to Role Playing, and a category of blanks counts as none.
  const Case cases[] = {
      {"puzzle", "\"puzzle\" isn't one (did you mean \"Puzzle\"?)"},
      {"RpG", "\"RpG\" isn't one (did you mean \"Role Playing\"?)"},
      {"  ", "it has none"},
      {"Sideways", "\"Sideways\" isn't one"},
  };
  for (const Case& c : cases) {
    Maker m;
    const fs::path f = m.folder(game(c.category));
    auto checked = m.make(f, false);
    ASSERT_FALSE(checked) << c.category;
    EXPECT_TRUE(checked.error().starts_with("a game's manifest.json \"category\" is its genre, exactly one of "))
        << checked.error();
    EXPECT_NE(checked.error().find("; " + c.middle + ". Set \"category\" to the one that fits"), std::string::npos)
        << checked.error();
    // The same genre stops a check but not the making: the package is written and the check's
    // whole error is added to the message, as what still stands between it and the store.
    auto made = m.make(f, true);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->message.ends_with(". Before it can go to the App Store: " + checked.error())) << made->message;
  }
  Maker m;
  EXPECT_TRUE(m.make(m.folder(game("Puzzle")), false));
}

TEST(MakeApp, TheInstallNoteComparesBuilds) {
  Maker m;
  // Build 5 is recorded as installed, so the steps below make builds 5 and 6 to get an equal and a
  // higher one.
  Json record = installed_record("demo", 5);
  write_installed(m.data, Json::array({record}));
  make_build(m.data, "demo", 5);
  const std::string already =
      ". Build 5 is already installed here, so installing this changes nothing: raise build in manifest.json and make "
      "it again";
  auto same = m.make(m.folder([](Json& j) { j["build"] = 5; }), false);
  ASSERT_TRUE(same) << same.error();
  EXPECT_TRUE(same->message.ends_with(already)) << same->message;
  auto newer = m.make(m.folder([](Json& j) { j["build"] = 6; }), true);
  ASSERT_TRUE(newer) << newer.error();
  EXPECT_TRUE(newer->message.ends_with(". Install it below to update the one installed here")) << newer->message;
  fs::remove(m.home / "Apps" / "demo-1.0.0.vapp");
  // A check ends its message at the package name: no file was written, so there is no hint to
  // install it.
  auto newer_checked = m.make(m.folder([](Json& j) { j["build"] = 6; }), false);
  EXPECT_TRUE(newer_checked->message.ends_with("demo-1.0.0.vapp")) << newer_checked->message;
}

TEST(MakeApp, RefusalsAreWordedForAChatLine) {
  Maker m;
  const fs::path f = m.folder();
  write_file(f / "a.txt", "x");
  EXPECT_EQ(rt::run_make_app(m.data, m.home, Json(core::path_text(f))).message,
            "the app wasn't made: a.txt sits outside the folders an app may hold (app/, docs/, agent/, store/)");
  // Eleven more files beside a.txt make 12. The refusal then gives the count and one example
  // instead of naming a single file, and adds that this looks like a project folder.
  for (int i = 0; i < 11; ++i) write_file(f / ("b" + std::to_string(i) + ".txt"), "x");
  const auto many = rt::run_make_app(m.data, m.home, Json{{"folder", core::path_text(f)}});
  EXPECT_EQ(many.message,
            "the app wasn't made: 12 files sit outside the folders an app may hold (app/, docs/, agent/, store/), a.txt "
            "among them; this looks like a project folder, not an app's");
  EXPECT_FALSE(many.package);
  // Several manifest texts are made far too long so that the refusal itself outgrows a chat line.
  const fs::path long_one = m.folder([](Json& j) { 
    j["summary"] = std::string(400, 'x');
    j["name"] = std::string(400, 'n');
    j["description"] = Json::array({std::string(9000, 'd'), std::string(9000, 'e')});
  });
  // The stray files must go first, or the refusal would again be about them and not about the
  // manifest.
  fs::remove(long_one / "a.txt");
  for (int i = 0; i < 11; ++i) fs::remove(long_one / ("b" + std::to_string(i) + ".txt"));
  const auto cut = rt::run_make_app(m.data, m.home, Json(core::path_text(long_one))).message;
  EXPECT_TRUE(cut.ends_with("…")) << cut;
  // The reason is cut to 220 characters with the ellipsis among them; the opening words come on
  // top. They are plain ASCII, so their byte size equals their character count.
  EXPECT_EQ(core::char_count(cut), std::string("the app wasn't made: ").size() + 220);
  EXPECT_EQ(rt::run_make_app(m.data, m.home, Json(3)).message, "the app wasn't made: say which app");
}

TEST(MakeApp, AMadeFolderRunsFromLocal) {
  Maker m;
  const fs::path f = m.folder();
  auto made = rt::make_and_add_local_app(m.data, m.home, Json(core::path_text(f)));
  EXPECT_EQ(made.local_app, "demo");
  EXPECT_EQ(made.message, "made Demo 1.0.0. It runs from Apps → Local, on this computer: no install step, and it picks "
                          "up every change to its folder when it opens");
  const auto folders = core::read_local_apps(m.data).folders;
  ASSERT_EQ(folders.size(), 1u);
  // The registry tells how a folder came in: this way of adding records dovrin, where a direct add
  // in the list tests records added.
  EXPECT_EQ(folders[0].how, "dovrin");
  rt::note_open_apps({"appview-demo"});
  made = rt::make_and_add_local_app(m.data, m.home, Json(core::path_text(f)));
  // Once a view of the app is noted as open the message changes; both wordings of the app's name
  // are accepted.
  EXPECT_TRUE(made.message.starts_with("made Demo 1.0.0. He has App demo open now") ||
              made.message.starts_with("made Demo 1.0.0. He has Demo open now"))
      << made.message;
  // Empties the open list again so that the demo view noted above isn't left for later tests.
  rt::note_open_apps({});
}
