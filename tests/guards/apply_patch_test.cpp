/*
 * Tests how file paths are read from the header lines of a patch, and which texts are taken for a
 * patch at all.
 */
#include "guards/apply_patch.hpp"

#include <gtest/gtest.h>

using namespace tamlix::guards;

TEST(ApplyPatch, PathsInTheOrderOfTheirLines) {
  // Space around a header and its path is trimmed, and a header without a path adds nothing. The
  // base is joined to relative paths only: /work gives /work/rel/x.txt, while /abs/y stays.
  struct Case {
    std::string patch;
    std::optional<std::string> base;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"*** Begin Patch\n*** Update File: a.txt\n@@\n-x\n+y\n*** Add File: /abs/b.txt\n+z\n*** Delete File: c.txt\n"
       "*** End Patch\n",
       std::nullopt,
       {"a.txt", "/abs/b.txt", "c.txt"}},
      {"*** Update File: old.md\n*** Move to: new.md\n", std::nullopt, {"old.md", "new.md"}},
      {"*** Move File: x\n", std::nullopt, {"x"}},
      {"*** Update File:\n*** Add File:   \n", std::nullopt, {}},
      {"   *** Add File: indented.txt  \r\n", std::nullopt, {"indented.txt"}},
      {"*** Add File: rel/x.txt\n*** Add File: /abs/y\n", "/work", {"/work/rel/x.txt", "/abs/y"}},
      {"+*** Add File: inside-a-body\n--- a/x\n+++ b/x\n", std::nullopt, {}},
      {"*** Update File:tight\n", std::nullopt, {"tight"}},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_patch_paths(c.patch, c.base), c.paths) << c.patch;
}

TEST(ApplyPatch, WhichTextsHoldAPatch) {
  EXPECT_TRUE(holds_patch("x\n*** Begin Patch\n"));
  EXPECT_TRUE(holds_patch("*** Update File: a"));
  EXPECT_TRUE(holds_patch("*** Add File:a"));
  // The space after "Update File:" is required here, though "Add File:" does without it and
  // apply_patch_paths reads both.
  EXPECT_FALSE(holds_patch("*** Update File:a"));
  EXPECT_FALSE(holds_patch("*** Delete File: a"));
  EXPECT_FALSE(holds_patch("plain text"));
}
