#include "collab/commands.hpp"

#include <gtest/gtest.h>

#include "collab/git_runner.hpp"
#include "collab/hub_fixture.hpp"

#include "support/git_https_hub.hpp"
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
// repository and files, the hub repository and the folders made for it, or,
// in an empty hub folder that was there before, what it put in it. The next
// Share then goes through instead of answering "already shared" or "already
// exists".
TEST(CollabCommands, AShareWhoseSendFailsTakesItselfBack) {
  struct Case {
    const char* what;
    bool folder_was_there;
  };
  for (const Case& c : {Case{"the share makes the hub's folders", false}, Case{"an empty hub folder was there", true}}) {
    SCOPED_TRACE(c.what);
    test::SavedHq saved;
    test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
    test::write_file(saved.tmp / ".gitconfig", "[user]\n\temail = sam@example.com\n\tname = Sam\n");
    core::CommandTable table;
    register_collab_commands(table);
    const fs::path game = saved.hq / "projects/Desert Run";
    test::write_file(game / "Maps/desert.umap", "map");
    test::write_file(game / "notes.txt", "top");
    const fs::path drive = saved.tmp / "Drive", repo = drive / "Hubs/desert-run.git";
    if (c.folder_was_there) fs::create_directories(repo);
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
    if (c.folder_was_there) {
      EXPECT_TRUE(fs::is_directory(repo)) << "the folder that was there is gone";
      EXPECT_TRUE(fs::is_empty(repo)) << "the bare repository stays behind";
    } else {
      EXPECT_FALSE(fs::exists(drive)) << "the hub folder and the folders made for it stay behind";
    }

    auto shared = test::call_command(table, "collab_share", args);
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ(Json::parse(*shared)["shared"], true);
    EXPECT_EQ(test_hub::git_out(repo, {"show", "main:Maps/desert.umap"}), "map");
  }
}

// A hub on a git server that asks for a password, which the owner keeps
// with git's own helper in his settings: every act that talks to the hub
// signs in with it, through the commands the panel calls. A helper an agent
// wrote into the project's own git settings never runs.
TEST(CollabCommands, EveryActReachesAPasswordHubWithTheOwnersSignIn) {
  test::SavedHq saved;
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  test::ScopedEnv own_trust{"GIT_SSL_CAINFO", std::nullopt};
  test::GitHttpsHub server(saved.tmp.path(), "sam", "s3cret-pass");
  server.sign_in_once(saved.tmp.path(), "[user]\n\temail = sam@example.com\n\tname = Sam\n");
  test_hub::git_out(saved.tmp.path(), {"init", "--quiet", "--bare", "-b", "main", server.repository("desert.git").string()});
  core::CommandTable table;
  register_collab_commands(table);
  const fs::path game = saved.hq / "projects/Desert";
  test::write_file(game / "Maps/desert.umap", "map");
  test::write_file(game / "Art/tree.png", "tree");
  const std::string dir = game.string();
  auto shared = test::call_command(table, "collab_share", Json{{"dir", dir}, {"hub", server.address("desert.git")}});
  ASSERT_TRUE(shared) << shared.error();
  const fs::path canary = saved.tmp / "canary";
  test_hub::git_out(game, {"config", "credential.helper", fmt::format("!touch '{}'", canary.string())});
  test_hub::git_out(game, {"config", fmt::format("credential.{}.helper", server.address("desert.git")),
                           fmt::format("!touch '{}'", canary.string())});

  const fs::path repo = server.repository("desert.git");
  const auto on_hub = [&](const std::string& revision) {
    return test_hub::git_out(repo, {"log", "-1", "--format=%s", revision});
  };
  EXPECT_EQ(on_hub("main"), "Tamlix: Desert shared to work on together");
  // Each act and what it leaves on the hub.
  struct Act {
    const char* command;
    Json args;
    const char* ref;
    const char* message;
  };
  const Act acts[] = {
      {"collab_take", {{"section", "maps"}}, "refs/tamlix/claims", "Tamlix: sam@example.com takes Maps"},
      {"collab_save", {{"message", "a wider desert"}}, "section/maps-sam", "a wider desert"},
      {"collab_doc_note", {{"tab", "play"}, {"text", "the car feels slow"}}, "main", "Tamlix: Sam's note on Play"},
      {"collab_set_lead", {{"section", "art"}, {"email", "sam@example.com"}}, "main", "Tamlix: art led by sam@example.com"},
      {"collab_invite", {{"email", "ann@example.com"}}, "main", "Tamlix: ann@example.com invited"},
      {"collab_merge", {{"handBack", false}}, "main", nullptr},
      {"collab_update", Json::object(), nullptr, nullptr},
      {"collab_hand_back", {{"section", "maps"}}, "refs/tamlix/claims", "Tamlix: sam@example.com hands back maps"},
  };
  test::write_file(game / "Maps/desert.umap", "wider map");
  for (const Act& act : acts) {
    core::Command tip;
    tip.program = "git";
    tip.args = {"-C", repo.string(), "rev-parse", "--verify", "--quiet", act.ref ? act.ref : "HEAD"};
    const std::string before = core::run_script_with_timeout(tip, "git", 60).value_or(core::ScriptOutput{}).stdout;
    Json args = act.args;
    args["dir"] = dir;
    auto done = test::call_command(table, act.command, args);
    ASSERT_TRUE(done) << act.command << ": " << done.error();
    if (!act.ref) continue;
    EXPECT_NE(test_hub::git_out(repo, {"rev-parse", act.ref}) + "\n", before) << act.command << " left the hub as it was";
    if (act.message) {
      EXPECT_EQ(on_hub(act.ref), act.message) << act.command;
    }
  }
  EXPECT_EQ(test_hub::git_out(repo, {"show", "main:Maps/desert.umap"}), "wider map");
  // The panel's quiet look at the hub signs in too, here with a helper he
  // keeps for this hub's address alone.
  server.sign_in_once(saved.tmp.path(), "[user]\n\temail = sam@example.com\n\tname = Sam\n", true);
  auto state = test::call_command(table, "collab_state", Json{{"dir", dir}, {"fetch", true}});
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(Json::parse(*state)["hub_sign_in"], nullptr) << *state;
  EXPECT_EQ(Json::parse(*state)["hub_error"], nullptr) << *state;
  EXPECT_FALSE(fs::exists(canary)) << "the project's own helper ran";
  // The hub asked for the password, and had it from his helper.
  const std::string asked = server.requests();
  EXPECT_NE(asked.find("401 /desert.git/info/refs"), std::string::npos) << asked;
  EXPECT_NE(asked.find("200 /desert.git/git-receive-pack"), std::string::npos) << asked;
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
