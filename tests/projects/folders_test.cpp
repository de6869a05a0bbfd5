/*
 * Checks the small folder helpers against real folders and links in a temporary directory. They
 * differ on links: path_exists follows them, while project_folders and child_file_nocase pass them
 * over. A missing path gives false or an empty list, and path_key brings different spellings of a
 * path to one form for comparing.
 */
#include "projects/folders.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

TEST(ProjectFolders, ProjectFoldersSkipHiddenDependencyFilesAndLinks) {
  tamlix::test::TempDir tmp;
  for (const char* d : {"Orchard", ".cache", "node_modules", "Archive", "ledger"}) fs::create_directories(tmp / "HQ/Projects" / d);
  tamlix::test::write_file(tmp / "HQ/Projects/notes.md", "x");
  // If links were followed, Orchard would be listed a second time under this name.
  fs::create_symlink(tmp / "HQ/Projects/Orchard", tmp / "HQ/Projects/alias");
  std::vector<std::string> names;
  for (const auto& f : tamlix::projects::project_folders(tmp / "HQ")) names.push_back(f.filename().string());
  // Folders are read in no set order. After sorting, capitals come before small letters, so
  // Orchard stands before ledger.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Orchard", "ledger"}));
  EXPECT_TRUE(tamlix::projects::project_folders(tmp / "nowhere").empty());
}

TEST(ProjectFolders, ChildFileIgnoresCaseButNotLinks) {
  tamlix::test::TempDir tmp;
  tamlix::test::write_file(tmp / "a/readme.MD", "hi");
  tamlix::test::write_file(tmp / "b/real.md", "hi");
  // The name fits and the target is a real file, but a link is not accepted, so folder b has no
  // README.
  fs::create_symlink(tmp / "b/real.md", tmp / "b/README.md");
  EXPECT_EQ(tamlix::projects::child_file_nocase(tmp / "a", "README.md"), tmp / "a/readme.MD");
  EXPECT_FALSE(tamlix::projects::child_file_nocase(tmp / "b", "README.md"));
  EXPECT_FALSE(tamlix::projects::child_file_nocase(tmp / "a", "CHARTER.md"));
  // The backticks of a Markdown table cell, spaces around the path, case, backslashes and the last
  // slash make no difference.
  EXPECT_EQ(tamlix::projects::path_key("`/Users/Ann/Orchard/`"), tamlix::projects::path_key("/users/ann/orchard"));
  EXPECT_EQ(tamlix::projects::path_key(" C:\\Work\\App\\ "), "c:/work/app");
}
