#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/test_support.hpp"
#include "core/brain_path.hpp"

namespace tamlix::turn {
namespace {
namespace fs = std::filesystem;

TEST(BrainPath, KnownFoldersThatPassAreAddedAfterTheCurrentPath) {
  const fs::path home = "/home/owner";
  const std::set<fs::path> present = {"/usr/local/bin", "/usr/bin"};
  auto test = [&](const fs::path& p) { return present.contains(p); };
  EXPECT_EQ(core::brain_search_path("/usr/bin:/bin", std::nullopt, home, test), "/usr/bin:/bin:/usr/local/bin");
  EXPECT_EQ(core::brain_search_path("", std::nullopt, home, test), "/usr/local/bin:/usr/bin");
  // Empty entries (the current folder, to a shell) never reach a child.
  EXPECT_EQ(core::brain_search_path(":/opt/x::/opt/x:", fs::path("/first"), home, test),
            "/first:/opt/x:/usr/local/bin:/usr/bin");
  EXPECT_EQ(core::brain_search_path("/a", fs::path(""), home, [](const fs::path&) { return false; }), "/a");
}

TEST(BrainPath, HomeExpansionOnlyForTildeSlash) {
  EXPECT_EQ(core::expand_home("~", "/h"), fs::path("~"));
  EXPECT_EQ(core::expand_home("~user/bin", "/h"), fs::path("~user/bin"));
  EXPECT_EQ(core::expand_home("~/.bun/bin", "/h"), fs::path("/h/.bun/bin"));
  EXPECT_EQ(core::expand_home("", "/h"), fs::path(""));
  const auto dirs = core::brain_bin_dirs("/h");
  EXPECT_EQ(dirs.front(), fs::path("/h/.local/bin"));
  for (const fs::path& dir : dirs) EXPECT_TRUE(dir.is_absolute()) << dir;
}

TEST(BrainPath, WhichInSearchesQuotedPiecesThenKnownFolders) {
  test::TempDir tmp;
  const fs::path home = tmp / "home";
  test::write_file(tmp / "opt tools/viviro", "#!/bin/sh\n");
  test::write_file(home / ".local/bin/codex", "#!/bin/sh\n");
  const std::string path = "  \"" + (tmp / "opt tools").string() + "\"  :/nonexistent";
  EXPECT_EQ(core::which_in("viviro", path, home, core::is_regular_file), tmp / "opt tools/viviro");
  EXPECT_EQ(core::which_in("codex", path, home, core::is_regular_file), home / ".local/bin/codex");
  EXPECT_EQ(core::which_in("gemini", path, home, core::is_regular_file), std::nullopt);
}

// Only a plain file this process may run is a program to start: a link is
// followed to what it names.
TEST(BrainPath, ARunnableFileIsAPlainFileWithLeaveToRun) {
  test::TempDir tmp;
  test::write_file(tmp / "tool", "#!/bin/sh\n");
  test::write_file(tmp / "notes", "text\n");
  fs::permissions(tmp / "tool", fs::perms::owner_all);
  fs::permissions(tmp / "notes", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(tmp / "folder");
  fs::create_symlink(tmp / "tool", tmp / "link");
  fs::create_symlink(tmp / "none", tmp / "dangling");
  const struct {
    const char* name;
    bool runnable;
  } cases[] = {{"tool", true}, {"link", true}, {"notes", false}, {"folder", false}, {"dangling", false}, {"none", false}};
  for (const auto& c : cases) EXPECT_EQ(core::is_runnable_file(tmp / c.name), c.runnable) << c.name;
}

TEST(BrainPath, ChildPathKeepsThisProcessPathFirstAndNoEmptyEntry) {
  test::TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / ".local/bin");
  test::ScopedEnv path_env("PATH", "/bin::" + (tmp / "x").string());
  const std::string child = core::brain_child_path(home);
  EXPECT_TRUE(child.starts_with("/bin:" + (tmp / "x").string() + ":" + (home / ".local/bin").string())) << child;
  EXPECT_EQ(child.find("::"), std::string::npos);
  EXPECT_FALSE(child.ends_with(":"));
}

}  // namespace
}  // namespace tamlix::turn
