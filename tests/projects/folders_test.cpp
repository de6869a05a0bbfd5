#include "projects/folders.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace fs = std::filesystem;

TEST(ProjectFolders, PathExistsFollowsLinksAndAnswersFalseForEveryFailure) {
  tamlix::test::TempDir tmp;
  tamlix::test::write_file(tmp / "HQ/QUEUE.md", "# Queue\n");
  fs::create_symlink(tmp / "HQ", tmp / "linked");
  fs::create_symlink(tmp / "gone", tmp / "dangling");
  struct Case {
    fs::path path;
    bool exists;
  } cases[] = {
      {tmp / "HQ", true},
      {tmp / "HQ/QUEUE.md", true},
      {tmp / "linked/QUEUE.md", true},
      {tmp / "dangling", false},
      {tmp / "HQ/QUEUE.md/below", false},
      {tmp / "missing", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tamlix::projects::path_exists(c.path), c.exists) << c.path;
}
