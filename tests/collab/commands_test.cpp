#include "collab/commands.hpp"

#include <gtest/gtest.h>

#include "collab/git_runner.hpp"
#include "collab/hub_fixture.hpp"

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

// A first share whose send fails (the hub stops taking writes once it is
// made, as a drive that went bad would) takes back all it did: the project's
// repository and files, the hub repository and the folders made for it. The
// next Share then goes through instead of answering "already shared".
TEST(CollabCommands, AShareWhoseSendFailsTakesItselfBack) {
  test::SavedHq saved;
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  test::write_file(saved.tmp / ".gitconfig", "[user]\n\temail = sam@example.com\n\tname = Sam\n");
  core::CommandTable table;
  register_collab_commands(table);
  const fs::path game = saved.hq / "projects/Desert Run";
  test::write_file(game / "Maps/desert.umap", "map");
  test::write_file(game / "notes.txt", "top");
  const fs::path drive = saved.tmp / "Drive", repo = drive / "Hubs/desert-run.git";
  int pushes = 0;
  set_before_push([&](const GitContext&, std::string_view, std::string_view destination) {
    if (!destination.starts_with("refs/heads/") || pushes++ > 0) return;
    // Root writes through read-only modes: the hub's store becomes a file instead.
    fs::remove_all(repo / "objects");
    test::write_file(repo / "objects", "gone");
  });
  const Json args{{"dir", game.string()}, {"hub", (drive / "Hubs").string()}, {"sections", nullptr}};
  auto failed = test::call_command(table, "collab_share", args);
  set_before_push({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(pushes, 1);
  EXPECT_EQ(failed.error().find('\n'), std::string::npos) << failed.error();
  for (const char* left : {".git", ".gitignore", ".gitattributes", ".tamlix"})
    EXPECT_FALSE(fs::exists(game / left)) << left;
  EXPECT_EQ(test::read_all(game / "notes.txt"), "top");
  EXPECT_FALSE(fs::exists(drive)) << "the hub folder and the folders made for it stay behind";

  auto shared = test::call_command(table, "collab_share", args);
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(Json::parse(*shared)["shared"], true);
  EXPECT_EQ(test_hub::git_out(repo, {"show", "main:Maps/desert.umap"}), "map");
}

// HQ as a whole is never worked on together, wherever it lies: here inside
// the home folder, where it opens no root of its own.
TEST(CollabCommands, TheHqRootItselfIsRefused) {
  test::SavedHq saved;
  core::CommandTable table;
  register_collab_commands(table);
  fs::create_directories(saved.hq / "projects/game");
  for (const std::string& dir : {saved.hq.string(), saved.hq.string() + "/"})
    EXPECT_EQ(test::call_command(table, "collab_state", Json{{"dir", dir}}).error(),
              "only a project's own folder, under your home or in HQ, can be worked on together");
  EXPECT_TRUE(test::call_command(table, "collab_state", Json{{"dir", (saved.hq / "projects/game").string()}}));
}

}  // namespace
}  // namespace tamlix::collab
