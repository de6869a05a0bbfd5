/*
 * Exercises the path helpers on plain strings, and on real folders under a TempDir where symbolic
 * links matter. Paths are compared by components: repeated slashes, single dots and a trailing
 * slash drop out, while letter case, raw bytes and ".." steps count. Splitting, containment and
 * the separate-root check work on paths as written, without resolving them.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::TempDir;
using tamlix::test::write_all;
namespace fs = std::filesystem;

// A leading slash becomes a component of its own, which keeps "/x" apart from "x"; ".." stays in
// the list as a step.
TEST(Paths, PartsAreComponentsAsWritten) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(path_components("/Users/o//HQ/./Log/"), (Parts{"/", "Users", "o", "HQ", "Log"}));
  EXPECT_EQ(path_components("a/../b"), (Parts{"a", "..", "b"}));
  EXPECT_EQ(path_components("./x"), (Parts{"x"}));
  EXPECT_EQ(path_components("//x"), (Parts{"/", "x"}));
  EXPECT_EQ(path_components(""), Parts{});
  // 0xff is not valid UTF-8; it must come through as the same byte, and the dot after it must
  // still drop out.
  EXPECT_EQ(path_components("/a/\xff/./b"), (Parts{"/", "a", "\xff", "b"}));
  EXPECT_TRUE(has_parent_step("a/../b"));
  EXPECT_TRUE(has_parent_step("/a/.."));
  // "..b" is an ordinary name: a parent step needs a whole component equal to "..".
  EXPECT_FALSE(has_parent_step("/a/..b/.c/./d"));

  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"/Users/o/HQ", "/Users/o//HQ/", true},
      {"/Users/o/HQ", "/Users/o/./HQ", true},
      {"/Users/o/HQ", "/Users/o/HQ/../HQ", false},
      {"/Users/o/HQ", "Users/o/HQ", false},
      {"/Users/o/HQ", "/Users/o/hq", false},
      {"/Users/o/\xff", "/Users/o/\xfe", false},  // both show as U+FFFD, but are different names
      {"/Users/o/\xff", "/Users/o//\xff/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// "/Users/o/H" is a text prefix of "/Users/o/HQ/Log/x.md" but ends inside a component, so there is
// no rest. Equal paths give an empty rest, which is not the same as nullopt.
TEST(Paths, BelowGivesTheRestByWholeComponents) {
  struct Case {
    const char *path, *folder;
    std::optional<fs::path> rest;
  } cases[] = {
      {"/Users/o/HQ/Log/x.md", "/Users/o/HQ", "Log/x.md"},
      {"/Users/o/HQ/Log/x.md", "/Users/o/HQ/", "Log/x.md"},
      {"/Users/o/HQ/./Log//x.md", "/Users/o/HQ", "Log/x.md"},
      {"/Users/o/HQ/Log/x.md", "/Users/o/H", std::nullopt},
      {"/Users/o/HQ", "/Users/o/HQ", ""},
      {"/Users/o", "/Users/o/HQ", std::nullopt},
      {"", "", std::nullopt},
      {"/a", "", std::nullopt},
      {"/any/where", "/", "any/where"},
      {"rel/x", "rel", "x"},
      {"rel/x", "/rel", std::nullopt},
      // ".." is never resolved, so a path that has one lies within nothing.
      {"/Users/o/HQ/../secret", "/Users/o/HQ", std::nullopt},
      {"/Users/o/HQ/Log/../../secret", "/Users/o/HQ", std::nullopt},
      {"/Users/o/HQ/..", "/Users/o/HQ", std::nullopt},
      {"/Users/o/HQ/x", "/Users/o/HQ/../HQ", std::nullopt},
      {"/Users/o/HQ/..x/y", "/Users/o/HQ", "..x/y"},
      // Raw bytes: two different invalid sequences are different folders.
      {"/Users/o/\xff/x", "/Users/o/\xfe", std::nullopt},
      {"/Users/o/\xff/x", "/Users/o/\xff", "x"},
  };
  // One expected rest settles three calls: nullopt means outside, an empty rest means within but
  // not strictly, and "Log/x.md" means both.
  for (const auto& c : cases) {
    EXPECT_EQ(path_below(c.path, c.folder), c.rest) << c.path << " below " << c.folder;
    EXPECT_EQ(is_within(c.path, c.folder), c.rest.has_value()) << c.path;
    EXPECT_EQ(is_strictly_within(c.path, c.folder), c.rest && !c.rest->empty()) << c.path;
  }
}

TEST(Paths, DiskChecksRefuseSymbolicLinks) {
  TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "HQ/Log");
  write_all(root / "HQ/Log/x.md", "x");
  fs::create_directory_symlink(root / "HQ", root / "link-to-HQ");

  EXPECT_TRUE(is_real_dir(root / "HQ"));
  // The link leads to a real folder, so a check that followed links would say true here.
  EXPECT_FALSE(is_real_dir(root / "link-to-HQ"));
  EXPECT_FALSE(is_real_dir(root / "missing"));
  EXPECT_FALSE(is_real_dir(root / "HQ/Log/x.md"));
}

// Neither path may contain the other: "/Users" holds the base "/Users/o", and "/Users/o/HQ" lies
// inside it. Relative, empty and ".." candidates are refused too.
TEST(Paths, SeparateRootStandsBesideTheBase) {
  struct Case {
    const char* candidate;
    bool ok;
  } cases[] = {
      {"/Volumes/Work/HQ", true}, {"/Volumes/./Work/HQ", true}, {"/Users/o/HQ", false}, {"/", false},
      {"/Users", false},          {"HQ", false},                {"/Volumes/Work/../HQ", false},
      {"/Volumes/HQ/..", false},  {"", false},
  };
  for (const auto& c : cases) {
    auto got = separate_root_path("/Users/o", c.candidate);
    EXPECT_EQ(got.has_value(), c.ok) << c.candidate;
    if (got) {
      // An accepted path comes back as written: "/Volumes/./Work/HQ" keeps its dot.
      EXPECT_EQ(got->native(), c.candidate);
    }
  }
}

TEST(Paths, ShowingPaths) {
  struct Case {
    const char *path, *home, *shown;
  } cases[] = {
      {"/Users/o", "/Users/o", "~"},
      {"/Users/o/HQ/QUEUE.md", "/Users/o", "~/HQ/QUEUE.md"},
      {"/Users/other", "/Users/o", "/Users/other"},
      {"/Users/owner2/x", "/Users/owner", "/Users/owner2/x"},
      {"/Users/o/HQ", "", "/Users/o/HQ"},
  };
  for (const auto& c : cases) EXPECT_EQ(tilde_home_path(c.path, c.home), c.shown) << c.path;

  EXPECT_EQ(path_file_name("/Users/o/HQ/QUEUE.md"), "QUEUE.md");
  EXPECT_EQ(path_file_name("/Users/o/HQ/"), "HQ");
  EXPECT_EQ(path_file_name("/Users/o/HQ/."), "HQ");
  // The name is made for display, so the bad byte turns into U+FFFD here, whereas path_components
  // keeps it raw.
  EXPECT_EQ(path_file_name("x\xff"), "x\uFFFD");
  for (const char* none : {"/", "a/..", "", "."}) EXPECT_EQ(path_file_name(none), "") << none;
}
