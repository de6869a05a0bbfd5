/*
 * Checks that an app folder is reported when a text names it and a file of its own changed after
 * the start time. Turn lays out a home with an HQ folder and sets file times around kStart, so no
 * test waits on the clock. The tests take the whole search first, then its two halves alone:
 * recency and the matching of words.
 */
#include "packages/turn_built_apps.hpp"

#include <gtest/gtest.h>

#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kStart = 1'800'000'000;

struct Turn {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path hq = home / "HQ";
  // An app folder whose files last changed at `when`.
  fs::path app(const std::string& rel, std::int64_t when) {
    const fs::path folder = hq / rel;
    write_file(folder / "manifest.json", minimal_manifest().dump());
    write_file(folder / "app/index.html", "<p>hi</p>");
    // Set after the writes, since writing would stamp the present time again.
    set_mtime(folder / "manifest.json", when);
    set_mtime(folder / "app/index.html", when);
    return folder;
  }
  std::vector<fs::path> built(std::string_view text) { return packages::find_turn_built_apps(hq, home, kStart, text); }
};

}  // namespace

TEST(TurnBuiltApps, FoldersTheTextNamesAndThatChanged) {
  Turn t;
  const fs::path snake = t.app("Projects/snake", kStart + 5);
  const fs::path chess = t.app("Projects/chess", kStart + 9);
  t.app("Projects/old", kStart - 100);
  EXPECT_EQ(t.built("I built it in Projects/snake for you"), std::vector<fs::path>{snake});
  EXPECT_EQ(t.built("I built it in Projects/snake."), std::vector<fs::path>{});
  EXPECT_EQ(t.built("snake-game is ready"), std::vector<fs::path>{});
  // The text names snake first, yet chess is expected first: the result doesn't follow the order
  // of the text.
  EXPECT_EQ(t.built("see Projects/snake/app and Projects/chess"), (std::vector<fs::path>{chess, snake}));
  // The text holds two backslashes, as a Windows path has inside JSON.
  EXPECT_EQ(t.built("Projects\\\\snake in JSON"), std::vector<fs::path>{snake});
  EXPECT_EQ(t.built("Projects/old was untouched"), std::vector<fs::path>{});
  EXPECT_EQ(t.built("wrote ~/HQ/Projects/snake/app/index.html:"), std::vector<fs::path>{snake});
  write_file(snake / "app/a/b/c.txt", "deep");
  set_mtime(snake / "app/a/b/c.txt", kStart - 100);
  // The folder still has files newer than kStart, so its recency alone doesn't decide a mention by
  // full path.
  EXPECT_EQ(t.built("changed (~/HQ/Projects/snake/app/a/b/c.txt)"), std::vector<fs::path>{});
}

TEST(TurnBuiltApps, RecentMeansAFileOfItsOwnChanged) {
  Turn t;
  const fs::path app = t.app("Projects/quiet", kStart - 100);
  write_file(app / "node_modules/x.js", "fresh");
  write_file(app / "quiet-1.0.0.vapp", "fresh");
  write_file(app / ".cache/x", "fresh");
  EXPECT_TRUE(packages::recent_app_folders({app}, t.home, kStart).empty());
  // Even with times after the start, installed modules, a packed .vapp and hidden folders don't
  // count as changes to the app.
  for (const char* fresh : {"node_modules/x.js", "quiet-1.0.0.vapp", ".cache/x"}) set_mtime(app / fresh, kStart + 1);
  EXPECT_TRUE(packages::recent_app_folders({app}, t.home, kStart).empty());
  write_file(app / "app/new.js", "fresh");
  set_mtime(app / "app/new.js", kStart + 1);
  ASSERT_EQ(packages::recent_app_folders({app}, t.home, kStart).size(), 1u);
  TempDir outside;
  write_file(outside / "manifest.json", "{}");
  // With a start of 0 no file is too old, so the place must be what rules out a folder outside
  // home and home itself.
  EXPECT_TRUE(packages::recent_app_folders({outside.path(), t.home}, t.home, 0).empty());
}

TEST(TurnBuiltApps, AWordStandsAlone) {
  EXPECT_FALSE(packages::mentions_as_word("in Projects/snake.", "Projects/snake"));
  EXPECT_TRUE(packages::mentions_as_word("in Projects/snake, done", "Projects/snake"));
  EXPECT_TRUE(packages::mentions_as_word("at Projects/snake/app", "Projects/snake"));
  EXPECT_FALSE(packages::mentions_as_word("at my-Projects/snake", "Projects/snake"));
  EXPECT_FALSE(packages::mentions_as_word("Projects/snakes", "Projects/snake"));
  // The byte before the match belongs to a UTF-8 letter and must count as part of a word.
  EXPECT_FALSE(packages::mentions_as_word("éProjects/snake", "Projects/snake"));
  // The first occurrence fails, so the search has to go on to the second.
  EXPECT_TRUE(packages::mentions_as_word("xProjects/snake and Projects/snake", "Projects/snake"));
  EXPECT_FALSE(packages::mentions_as_word("/x/Projects/snake", "Projects/snake"));
}
