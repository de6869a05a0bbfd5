#include "collab/commands.hpp"

#include <gtest/gtest.h>

#include "support/saved_hq.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Json;

TEST(CollabCommands, ArgumentsAndTheGuardComeFirst) {
  test::IsolatedHome home;
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  test::TempDir elsewhere;
  core::CommandTable table;
  register_collab_commands(table);
  const fs::path project = home.tmp / "Games/Desert";
  test::write_file(project / "Maps/desert.umap", "map");
  auto state = test::call_command(table, "collab_state", Json{{"dir", project.string() + "//"}});
  ASSERT_TRUE(state) << state.error();
  const Json reply = Json::parse(*state);
  EXPECT_EQ(reply["git"], false);
  EXPECT_EQ(reply["suggested"][0]["name"], "Maps");
  EXPECT_EQ(test::call_command(table, "collab_take", Json{{"dir", elsewhere.path().string()}, {"section", "maps"}}).error(),
            "only a project's own folder, under your home or in HQ, can be worked on together");
  EXPECT_EQ(test::call_command(table, "collab_save", Json{{"dir", "relative/path"}, {"message", ""}}).error(),
            "this project's folder isn't on this computer");
  auto merge = test::call_command(table, "collab_merge", Json{{"dir", project.string()}});
  ASSERT_FALSE(merge);
  EXPECT_NE(merge.error().find("handBack"), std::string::npos) << merge.error();
  EXPECT_EQ(test::call_command(table, "collab_take", Json{{"dir", project.string()}, {"section", "maps"}}).error(),
            "sign in to your Tamlix account first (Settings → Tamlix Account): it is who you are to the others");
  EXPECT_EQ(test::call_command(table, "collab_dismiss", Json{{"id", "../x"}}).error(), "no such invite");
}

}  // namespace
}  // namespace tamlix::collab
