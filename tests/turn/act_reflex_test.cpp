/*
 * Runs act_reflex_reply against real files in a temporary folder tree and checks both the sentence
 * it returns and what it hands to an opener. The fixture's openers share one note function, so a
 * test reads the kind of opener and its argument from a single list, and one optional string makes
 * them fail together. A reply of "none" stands for an empty optional: the reflex left the message
 * alone. Registry rows, pages and the app record must be on disk before the message is sent,
 * because the reflex is handed folders and not their contents. The last two tests need no folders
 * and call the word checks directly.
 */
#include <gtest/gtest.h>

#include "apps/developer_mode.hpp"
#include "apps/install.hpp"
#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"
#include "turn/act_reflex.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;

// A turn's act step over a temporary data folder, HQ and home, with openers
// that note what they were handed.
struct ActStep : ::testing::Test {
  // Declared first because the three paths below are built from it, and members are initialised in
  // the order they are declared.
  test::TempDir dir;
  fs::path data = dir / "data", hq = dir / "hq", home = dir / "home";
  std::vector<std::string> opened;
  std::optional<std::string> refuse;  // every opener fails with this
  ActOpeners open;
  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(hq);
    fs::create_directories(home);
    // Captures the fixture by pointer, so a test can set or reset refuse long after SetUp and the
    // openers follow. The call is noted before refuse is looked at, so a failed opening still
    // leaves an entry in opened.
    auto note = [this](std::string what) -> Result<void> {
      opened.push_back(std::move(what));
      if (refuse) return fail(*refuse);
      return {};
    };
    open.page = [note](const std::string& t) { return note("page " + t); };
    open.main_route = [note](const std::string& r) { return note("route " + r); };
    open.folder = [note](const fs::path& f) { return note("folder " + f.string()); };
  }
  // The fixed time only shows in clock replies. Home is passed in, so "~" in a message means the
  // temporary home and not that of whoever runs the tests.
  std::string reply(std::string_view message) {
    return act_reflex_reply(data, hq, message, 1774744200, home, open).value_or("none");
  }
};

TEST_F(ActStep, TheClockWithWakeWordsAndPleaseAround) {
  {
    // The inner block ends the override before the second tzset, which makes the C library take up
    // the restored zone. Without that call later tests in this process could still run on Berlin
    // time.
    test::ScopedEnv tz{"TZ", "Europe/Berlin"};
    tzset();
    // 2026-03-29 00:30 UTC is 01:30 in Berlin, just before the clocks go forward.
    for (const char* m : {"what time is it", "Hey Dovrin, what's the time please", "time check?"})
      EXPECT_EQ(reply(m), "it's 1:30 AM, Sunday, March 29.") << m;
  }
  tzset();
  // A clock question about another place must not get the local time, so it falls through instead
  // of being answered wrongly.
  EXPECT_EQ(reply("what time is it in tokyo"), "none");
  EXPECT_EQ(reply("open the build log"), "none");
  EXPECT_TRUE(opened.empty());
}

TEST_F(ActStep, SitesAndAddresses) {
  test::write_file(home / "notes.html", "<h1>n</h1>");
  test::write_file(home / "run.sh", "#!/bin/sh\n");
  fs::permissions(home / "run.sh", fs::perms::owner_all);
  test::write_file(dir / "outside.html", "x");
  // The link sits inside home but its target doesn't. The expected reply gives the link as the
  // reason, not the folder, so a link is refused for being one.
  fs::create_symlink(dir / "outside.html", home / "link.html");
  struct Case {
    std::string message;
    std::string reply;
    std::string opened;  // empty: nothing handed to the opener
  } cases[] = {
      {"open github", "opened github in the drawer.", "page https://github.com"},
      {"go to example.org/docs", "opened example.org/docs in the drawer.", "page https://example.org/docs"},
      {"open ~/notes.html", "opened ~/notes.html in the drawer.", "page " + (home / "notes.html").string()},
      {"open ~/run.sh", "~/run.sh didn't open in the drawer: only pages and text files can be opened there.", ""},
      {"open ~/link.html", "~/link.html didn't open in the drawer: it is reached through a link.", ""},
      {"open " + (dir / "outside.html").string(),
       (dir / "outside.html").string() + " didn't open in the drawer: only files in your home folder can be opened there.", ""},
      {"open ~/gone.html", "~/gone.html didn't open in the drawer: " + (home / "gone.html").string() + " isn't there.", ""},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the comparison below also catches a refused file that was handed
    // over anyway, or a page opened twice.
    opened.clear();
    EXPECT_EQ(reply(c.message), c.reply) << c.message;
    EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened}) << c.message;
  }
  // The opener's own error ends up after the colon and the reply adds the full stop, so error
  // texts here carry none.
  refuse = "no browser";
  EXPECT_EQ(reply("visit reddit"), "reddit didn't open in the drawer: no browser.");
}

TEST_F(ActStep, AnInstalledAppOpensThroughItsOneDoor) {
  ASSERT_TRUE(apps::write_developer_mode(data, true));
  auto pkg = packages::read_package_bytes(test::make_package(test::minimal_manifest(), test::minimal_content(),
                                                             test::test_seed(4)));
  // Has to stop the test, since the package is dereferenced in the next step.
  ASSERT_TRUE(pkg) << pkg.error();
  ASSERT_TRUE(apps::install_package(data, home, *pkg, "file", {}));
  EXPECT_EQ(installed_app_names(data).size(), 1u);
  // "the" and "app" around the name are passed over and case doesn't matter. The reply uses the
  // manifest's name, Demo, while the route carries the id, demo.
  EXPECT_EQ(reply("launch the demo app"), "opened Demo.");
  EXPECT_EQ(opened, std::vector<std::string>{"route #/app/demo"});
  refuse = "the main window is not open";
  EXPECT_EQ(reply("open demo"), "Demo didn't open: the main window is not open.");
  refuse.reset();
  // The refused opening above was noted too, so the list holds two routes by now.
  opened.clear();
  // A record the apps' reader can't take is no app to open.
  test::write_file(data / "apps/installed.json", R"({"format":1,"apps":[{"id":"notes","name":"Notes"}]})");
  EXPECT_TRUE(installed_app_names(data).empty());
  EXPECT_TRUE(opened.empty());
}

// Three rows take three ways: an address in the Page column wins, then a front page found in the
// project's folder, then the project screen in the main window.
TEST_F(ActStep, ProjectsFromTheRegistry) {
  const fs::path site = home / "code/site", shop = home / "code/shop", plain = home / "code/plain app";
  test::write_file(site / "public/index.html", "<h1>s</h1>");
  test::write_file(shop / "README.md", "# shop");
  fs::create_directories(plain);
  // The blog folder is never created, so its address alone must be enough. Its Page cell goes on
  // after the address, and only the part before the space is opened.
  test::write_file(hq / "Teams/REGISTRY.md",
                   "| Name | Slug | Path | Status | Page |\n|---|---|---|---|---|\n"
                   "| Blog | `blog` | " + (home / "code/blog").string() + " | Active | https://blog.example/x more |\n"
                   "| Site | `site` | " + site.string() + " | Active | - |\n"
                   "| Plain | `plain app` | " + plain.string() + " | Active | - |\n");
  EXPECT_EQ(reply("pull up the blog project"), "opened Blog's page in the drawer: https://blog.example/x");
  EXPECT_EQ(reply("take me to site"), "opened Site's front page in the drawer: ~/code/site/public/index.html");
  EXPECT_EQ(reply("open plain"), "Plain has no page of its own, so i opened its project screen.");
  // Pages are handed over as full paths although the reply shortens them to "~". The slug "plain
  // app" is percent-encoded in the route, as a raw space would not survive there.
  EXPECT_EQ(opened, (std::vector<std::string>{"page https://blog.example/x", "page " + (site / "public/index.html").string(),
                                               "route #/projects/plain%20app"}));
  refuse = "the main window is not open";
  EXPECT_EQ(reply("open plain"), "Plain's project screen didn't open: the main window is not open.");
  EXPECT_EQ(reply("visit plain"), "none") << "visit opens no project";
  // Looks at the words alone, with no folder to search, so true means the message is worth a
  // lookup and not that a project exists.
  EXPECT_TRUE(could_be_act_request("open plain"));
}

TEST_F(ActStep, AProjectTheCatalogFindsOutsideTheRegistry) {
  // A project under a code folder of the home folder, in no registry row.
  const fs::path garden = home / "code/garden-planner";
  test::write_file(garden / "package.json", "{}");
  test::write_file(garden / "index.html", "<h1>Garden planner</h1>");
  // The spoken space matches the hyphen in the folder name, and the reply shows the folder's own
  // spelling. The front page lies at the top of the folder here, not under public as in the
  // registry test.
  EXPECT_EQ(reply("open garden planner"),
            "opened garden-planner's front page in the drawer: ~/code/garden-planner/index.html");
  EXPECT_EQ(opened, (std::vector<std::string>{"page " + (garden / "index.html").string()}));
}

TEST(ActReflex, WhatCouldAskForAProject) {
  // Polite words before the phrase are passed over, but the phrase must then come first: "opening"
  // in the middle of a sentence doesn't count. The last message is "open" plus twelve letters, one
  // of the lengths that is too long for a request.
  struct Case {
    const char* message;
    bool act;
  } cases[] = {
      {"open my garden site", true},
      {"hey can you pull up tamlix", true},
      {"visit reddit", false},        // a site only
      {"fire up the game", false},    // an app only
      {"open", false},                // nothing after the phrase
      {"please tell me what you think about opening it up", false},
      {"open a b c d e f g h i j k l", false},  // 13 words
  };
  for (const auto& c : cases) EXPECT_EQ(could_be_act_request(c.message), c.act) << c.message;
}

TEST(ActReflex, PageAndShoppingTests) {
  EXPECT_TRUE(is_about_page({"who", "is", "this", "guy"}, {}));
  EXPECT_TRUE(is_about_page({"what", "about", "this"}, {}));
  EXPECT_TRUE(is_about_page({"summarize", "it"}, {}));
  // None of these words points at a page by itself; "garden" counts because the second argument,
  // the page's own words, holds it too.
  EXPECT_TRUE(is_about_page({"tell", "me", "about", "garden"}, {"garden"}));
  // Starts like the first case but runs to 13 words, and a question that long is no longer taken
  // to be about the page.
  EXPECT_FALSE(is_about_page({"is", "this", "guy", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, {}));
  EXPECT_FALSE(is_about_page({"fix", "the", "build"}, {}));
  EXPECT_TRUE(is_shopping_question("Which one should I pick?"));
  EXPECT_TRUE(is_shopping_question("is it cheaper at Costco"));
  EXPECT_TRUE(is_shopping_question("what's the best blender"));
  // "best" alone isn't enough: with "blender" it is shopping, with "way to ask him" it is not. A
  // shop or brand name by itself doesn't decide it either, as the next line shows.
  EXPECT_FALSE(is_shopping_question("what's the best way to ask him"));
  EXPECT_FALSE(is_shopping_question("what is apple doing"));
}

}  // namespace
}  // namespace tamlix::turn
