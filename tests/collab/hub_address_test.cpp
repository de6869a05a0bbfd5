/*
 * Checks how a path under the home folder is shortened to ~, and which cloud folder is suggested
 * as the place for hubs.
 */
#include "collab/hub_address.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;

TEST(TildePath, InsideTheHomeFolderOnly) {
  EXPECT_EQ(tilde_path("/home/sam/Dropbox/Tamlix Hubs", "/home/sam"), "~/Dropbox/Tamlix Hubs");
  EXPECT_EQ(tilde_path("/home/sam/", "/home/sam"), "/home/sam/");
  EXPECT_EQ(tilde_path("/home/sam", "/home/sam"), "/home/sam");
  // As plain text /home/sam is a prefix of /home/samuel/x, so the match must end at a slash.
  EXPECT_EQ(tilde_path("/home/samuel/x", "/home/sam"), "/home/samuel/x");
  EXPECT_EQ(tilde_path("/srv/hub", ""), "/srv/hub");
}

TEST(HubSuggestion, TheFirstCloudFolderThatExists) {
  test::TempDir tmp;
  EXPECT_EQ(collab_hub_suggestion(tmp.path()), "");
  EXPECT_EQ(collab_hub_suggestion(""), "");
  fs::create_directories(tmp / "Google Drive");
  EXPECT_EQ(collab_hub_suggestion(tmp.path()), "~/Google Drive/Tamlix Hubs");
  fs::create_directories(tmp / "elsewhere");
  // Dropbox is made after Google Drive and still wins, so the choice follows a fixed order and not
  // age.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "Dropbox");
  EXPECT_EQ(collab_hub_suggestion(tmp.path()), "~/Dropbox/Tamlix Hubs") << "a link to a folder counts";
  test::write_file(tmp / "OneDrive", "not a folder");
  EXPECT_EQ(collab_hub_suggestion(tmp.path()), "~/Dropbox/Tamlix Hubs");
  EXPECT_FALSE(fs::exists(tmp / "Dropbox/Tamlix Hubs")) << "nothing is made";
}

}  // namespace
}  // namespace tamlix::collab
