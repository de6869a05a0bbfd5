/*
 * Runs safe_path_segment over a table of names: spaces between words become one hyphen, characters
 * a package doesn't take are dropped, and a name with nothing left becomes "file".
 */
#include "packages/path_names.hpp"

#include <gtest/gtest.h>

using tamlix::packages::safe_path_segment;

TEST(SafePathSegment, TheNearestNameThePackageTakes) {
  const std::pair<const char*, const char*> cases[] = {
      {"My Photo.png", "My-Photo.png"}, {".env", "env"},         {"..", "file"},
      {"a  b", "a-b"},                  {"a- b", "a-b"},         {"caf\xc3\xa9.js", "caf.js"},
      {"x!", "x"},                      {"a .png", "a.png"},     {"", "file"},
      {"keep_this-1.txt", "keep_this-1.txt"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_path_segment(in), out) << in;
}
