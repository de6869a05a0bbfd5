/*
 * Checks how brain programs are found: which folders are searched, in what order, and which files
 * count as programs. The same list of known folders, partly fixed and partly read from ~/.npmrc,
 * serves the lookup of one program and the PATH handed to a child. Folder and file tests are
 * passed in as functions in several cases, so the search order can be checked without real
 * programs. Cases that need files build them under a temporary home.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "support/test_support.hpp"
#include "core/brain_path.hpp"

namespace tamlix::turn {
namespace {
namespace fs = std::filesystem;

// The current path keeps its order and is not filtered: /bin stays although the folder test does
// not know it. A known folder is appended if it passes the test and is not listed yet, so /usr/bin
// is not repeated in the first case and only /usr/local/bin is added.
TEST(BrainPath, KnownFoldersThatPassAreAddedAfterTheCurrentPath) {
  const fs::path home = "/home/owner";
  const std::set<fs::path> present = {"/usr/local/bin", "/usr/bin"};
  auto test = [&](const fs::path& p) { return present.contains(p); };
  EXPECT_EQ(core::brain_search_path("/usr/bin:/bin", std::nullopt, home, test), "/usr/bin:/bin:/usr/local/bin");
  EXPECT_EQ(core::brain_search_path("", std::nullopt, home, test), "/usr/local/bin:/usr/bin");
  // Empty entries (the current folder, to a shell) never reach a child.
  EXPECT_EQ(core::brain_search_path(":/opt/x::/opt/x:", fs::path("/first"), home, test),
            "/first:/opt/x:/usr/local/bin:/usr/bin");
  // An empty first folder adds no entry, and since the folder test refuses everything, the current
  // path comes back unchanged.
  EXPECT_EQ(core::brain_search_path("/a", fs::path(""), home, [](const fs::path&) { return false; }), "/a");
}

// A bare ~ and ~user/bin stay as written, because just the two characters "~/" at the start are
// replaced by the home folder.
TEST(BrainPath, HomeExpansionOnlyForTildeSlash) {
  EXPECT_EQ(core::expand_home("~", "/h"), fs::path("~"));
  EXPECT_EQ(core::expand_home("~user/bin", "/h"), fs::path("~user/bin"));
  EXPECT_EQ(core::expand_home("~/.bun/bin", "/h"), fs::path("/h/.bun/bin"));
  EXPECT_EQ(core::expand_home("", "/h"), fs::path(""));
  const auto dirs = core::brain_bin_dirs("/h");
  EXPECT_EQ(dirs.front(), fs::path("/h/.local/bin"));
  // A relative folder would be looked up from wherever the process happens to stand, so the known
  // folders have to be absolute.
  for (const fs::path& dir : dirs) EXPECT_TRUE(dir.is_absolute()) << dir;
}

// `npm install -g` where the system's prefix is not writable goes to the
// user prefix ~/.npmrc names: its bin folder is one of the known folders.
TEST(BrainPath, NpmsUserPrefixFromNpmrcIsAKnownFolder) {
  test::TempDir tmp;
  const fs::path home = tmp / "home";
  // bin is the folder expected from the file's text. The last prefix line wins (/second over
  // /first), x/../npm is folded to npm, and quotes around a value are dropped. Lines starting with
  // ; or # and relative prefixes give nothing.
  const struct {
    const char* npmrc;
    std::optional<fs::path> bin;
  } cases[] = {
      {"prefix=~/.npm-packages\n", home / ".npm-packages/bin"},
      {"prefix=${HOME}/.node\n", home / ".node/bin"},
      {"prefix = $HOME/x/../npm\n", home / "npm/bin"},
      {"registry=https://registry.npmjs.org/\nprefix=\"/opt/npm tools\"\n", fs::path("/opt/npm tools/bin")},
      {"prefix=/first\nprefix=/second\n", fs::path("/second/bin")},
      {"; prefix=/commented\n# prefix=/also\n", std::nullopt},
      {"prefix=relative/folder\n", std::nullopt},
      {"prefix_other=/opt/x\n", std::nullopt},
      {"prefix=~/.npm-global\n", home / ".npm-global/bin"},
  };
  for (const auto& c : cases) {
    test::write_file(home / ".npmrc", c.npmrc);
    EXPECT_EQ(core::npm_user_bin(home), c.bin) << c.npmrc;
    const auto dirs = core::brain_bin_dirs(home);
    // Listed once, after the fixed folders; one of them already ("~/.npm-global") adds nothing.
    if (c.bin) {
      EXPECT_EQ(std::count(dirs.begin(), dirs.end(), *c.bin), 1) << c.npmrc;
    }
    // Ten folders are fixed. ~/.npm-packages/bin makes eleven, while ~/.npm-global/bin is already
    // among the ten and leaves the count as it is.
    EXPECT_EQ(dirs.size(), !c.bin || *c.bin == home / ".npm-global/bin" ? 10u : 11u) << c.npmrc;
  }
  fs::remove(home / ".npmrc");
  // A missing .npmrc is an ordinary case and gives the same answer as one without a prefix.
  EXPECT_EQ(core::npm_user_bin(home), std::nullopt);
  // Found there with nothing on PATH, as every brain lookup finds it.
  test::write_file(home / ".npmrc", "prefix=~/.npm-packages\n");
  // No run permission is set here; the lookup below is given is_regular_file as its test, so a
  // plain file is enough.
  test::write_file(home / ".npm-packages/bin/codex", "#!/bin/sh\n");
  EXPECT_EQ(core::which_in("codex", "/nonexistent", home, core::is_regular_file), home / ".npm-packages/bin/codex");
}

TEST(BrainPath, WhichInSearchesQuotedPiecesThenKnownFolders) {
  test::TempDir tmp;
  const fs::path home = tmp / "home";
  test::write_file(tmp / "opt tools/viviro", "#!/bin/sh\n");
  test::write_file(home / ".local/bin/codex", "#!/bin/sh\n");
  // The blanks around the piece and the quotes about it must be stripped before the folder "opt
  // tools", with its inner space, can match.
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
  // The target does not exist, so following this link ends at nothing and it must not count as
  // runnable.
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
  // .local/bin has to exist before the call, since the expected child path names it right after
  // the process's own entries.
  fs::create_directories(home / ".local/bin");
  // The double colon is an empty entry: "/bin::x" has to become "/bin:x" and then go on with the
  // known folders.
  test::ScopedEnv path_env("PATH", "/bin::" + (tmp / "x").string());
  const std::string child = core::brain_child_path(home);
  EXPECT_TRUE(child.starts_with("/bin:" + (tmp / "x").string() + ":" + (home / ".local/bin").string())) << child;
  EXPECT_EQ(child.find("::"), std::string::npos);
  EXPECT_FALSE(child.ends_with(":"));
}

}  // namespace
}  // namespace tamlix::turn
