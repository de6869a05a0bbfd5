/*
 * Shares real folders through first_share in a temporary home, then asks git what reached the bare
 * hub and looks at what was left in the folder. The fixture fixes who shares and where hubs go, so
 * a test lays out files, shares and checks. Later shares in a test meet the folder and hub that
 * the earlier ones left, so the steps can't be reordered. The last test calls suggest_sections
 * directly, on a folder that lies inside someone else's repository.
 */
#include "collab/share.hpp"

#include <gtest/gtest.h>

#include "collab/claims.hpp"
#include "collab/hub_sync.hpp"
#include "collab/hub_fixture.hpp"
#include "collab/plan.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;
using test_hub::git_out;

class Share : public ::testing::Test {
 protected:
  Result<nlohmann::ordered_json> share(const fs::path& folder, const std::string& hub,
                                       std::optional<std::vector<Section>> sections = std::nullopt) {
    // The Result goes back unchecked, because the tests look at refusals as often as at successes.
    return first_share(folder, hub, sections, me, home.tmp.path(), fs::path(), 1000);
  }
  // Has to stay the first member: game and hubs are built from home.tmp, and members are
  // initialised in the order they are declared.
  test::IsolatedHome home;
  // Git then skips the machine's system-wide settings, which could otherwise change what these
  // tests see.
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  fs::path game = home.tmp / "Games/Desert Run", hubs = home.tmp / "Shared/Hubs";
  Me me{"sam@example.com", "Sam"};
};

TEST_F(Share, APlainFolderBecomesARepositoryAndAHub) {
  test::write_file(game / "Art/tree.png", "tree");
  test::write_file(game / "Levels/desert.map", "map");
  // Must never reach the hub; the listing of main below is searched for it.
  test::write_file(game / ".env", "TOKEN=secret");
  test::write_file(game / "notes.txt", "top");
  auto state = share(game, hubs.string());
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["shared"], true);
  EXPECT_EQ((*state)["owner"], true);
  EXPECT_EQ((*state)["project"], "Desert Run");
  // The hub's folder name comes from the project's: "Desert Run" is put in lower case, its blank
  // becomes a hyphen and .git is added.
  const fs::path hub = hubs / "desert-run.git";
  EXPECT_EQ((*state)["hub"], hub.string());
  // Subject and author in one line. The author is the Me handed to first_share.
  EXPECT_EQ(git_out(hub, {"log", "-1", "--format=%s|%an", "main"}), "Tamlix: Desert Run shared to work on together|Sam");
  const std::string listed = git_out(hub, {"ls-tree", "-r", "--name-only", "main"});
  EXPECT_NE(listed.find(".tamlix/collab.json"), std::string::npos);
  EXPECT_NE(listed.find("Art/tree.png"), std::string::npos);
  EXPECT_EQ(listed.find(".env"), std::string::npos);
  EXPECT_TRUE(test::read_all(game / ".gitignore").starts_with("# Written by Tamlix"));
  // The suggested sections, one per top folder; outside a game, levels are just another folder.
  ASSERT_EQ((*state)["sections"].size(), 2u);
  EXPECT_EQ((*state)["sections"][0]["paths"][0], "Art");
  EXPECT_EQ((*state)["sections"][1]["paths"][0], "Levels");
  EXPECT_EQ((*state)["sections"][1]["area"], "other");
  // Claims live on a ref of their own outside refs/heads, so they don't show up as a branch, and
  // they start with no section held.
  EXPECT_EQ(git_out(hub, {"show", "refs/tamlix/claims:claims.json"}), "{\n  \"sections\": {}\n}");
  // Needs the successful share above: the same call is now refused.
  EXPECT_EQ(share(game, hubs.string()).error(), "this project is already shared");
}

TEST_F(Share, AnUnrealRepositoryKeepsItsIgnoreFileAndLosesItsBuildOutput) {
  test::write_file(game / "Desert.uproject", "{}");
  // There is no line break at the end, so the added block has to begin with one or its first line
  // would run into "*.tmp".
  test::write_file(game / ".gitignore", "*.tmp");
  test::write_file(game / "Content/Maps/desert.umap", "map");
  // Committed before the share, and git goes on tracking a committed file even once an ignore rule
  // matches it. The share therefore has to take it out of the tree as well.
  test::write_file(game / "Binaries/Linux/editor.so", "built");
  test::write_file(game / "Config/TemplateDefs.ini", "defs");
  git_out(game, {"init", "--quiet", "-b", "main"});
  git_out(game, {"add", "-A"});
  git_out(game, {"commit", "--quiet", "-m", "start"});
  // Sections given by the caller are used instead of the suggested ones.
  auto state = share(game, hubs.string(), std::vector<Section>{{"maps", "Maps", {"Content/Maps"}, "levels", ""}});
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(test::read_all(game / ".gitignore"),
            "*.tmp\n# Added by Tamlix when this project was shared: Unreal builds these on each computer.\n"
            "Binaries/\nIntermediate/\nDerivedDataCache/\nSaved/\n");
  // The template file is moved under Saved/, which the new rules ignore, so it stays on this
  // computer and out of the hub.
  EXPECT_TRUE(fs::exists(game / "Saved/TemplateDefs.ini.from-template"));
  // Gone from the hub's tree but still on disk: the owner's built editor must survive the share.
  EXPECT_TRUE(fs::exists(game / "Binaries/Linux/editor.so"));
  const std::string listed = git_out(hubs / "desert-run.git", {"ls-tree", "-r", "--name-only", "main"});
  EXPECT_EQ(listed.find("Binaries"), std::string::npos);
  EXPECT_EQ(listed.find("TemplateDefs"), std::string::npos);
  EXPECT_EQ((*state)["sections"][0]["id"], "maps");
}

TEST_F(Share, AFailedSharePutsTheFolderBack) {
  test::write_file(game / "a.txt", "a");
  git_out(game, {"init", "--quiet", "-b", "main"});
  git_out(game, {"add", "-A"});
  git_out(game, {"commit", "--quiet", "-m", "start"});
  // With HEAD detached there is no branch to share, which makes the first attempt fail.
  git_out(game, {"checkout", "--quiet", "--detach"});
  // Makes it an Unreal project, for which a share writes an ignore file; without it the checks
  // that nothing stays behind would prove little.
  test::write_file(game / "Desert.uproject", "{}");
  EXPECT_EQ(share(game, hubs.string()).error(), "this repo isn't on a branch; check out its main branch first");
  EXPECT_FALSE(fs::exists(game / ".gitignore"));
  EXPECT_FALSE(fs::exists(game / ".gitattributes"));
  EXPECT_EQ(git_out(game, {"remote"}), "");
  // A hub folder that already holds something is refused, and nothing stays behind.
  git_out(game, {"checkout", "--quiet", "main"});
  // One file is enough for the hub's folder to count as taken.
  test::write_file(hubs / "desert-run.git/HEAD", "someone's");
  EXPECT_EQ(share(game, hubs.string()).error(),
            fmt::format("{} already exists: pick another folder (to work on someone's hub, use their invite)",
                        (hubs / "desert-run.git").string()));
  EXPECT_FALSE(fs::exists(game / ".tamlix"));
  // The home folder itself is refused, though folders below it can be shared.
  EXPECT_EQ(share(home.tmp.path(), hubs.string()).error(), "that folder can't be shared: share a project's own folder");
}

TEST(Suggest, AFolderInsideARepositoryKeepsToItsOwnIgnoreFiles) {
  test::IsolatedHome home;
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  const fs::path temp = home.tmp / "temp", outer = home.tmp / "outer", game = outer / "game";
  fs::create_directories(temp);
  // Temporary folders now land in a place that starts empty, so a leftover shows in the last
  // check.
  test::ScopedEnv tmpdir{"TMPDIR", temp.string()};
  fs::create_directories(outer);
  git_out(outer, {"init", "--quiet"});
  test::write_file(game / ".gitignore", "Cache/\n*.log\n");
  // Art stays because tree.png is left once *.log takes out debug.log. Cache falls to the folder's
  // own rule, while node_modules, Build and .hidden are dropped without any rule here naming them.
  for (const char* f : {"Art/tree.png", "Art/debug.log", "Cache/x.bin", "node_modules/m/i.js", "Build/out.o",
                        ".hidden/h", "Audio/s.wav", "Audio/.tmp/t"})
    test::write_file(game / f, "x");
  EXPECT_FALSE(is_repo_top(game));
  std::vector<std::string> got;
  // One text per section, such as "art:Art", so a wrong id, path or order shows in a single
  // comparison.
  for (const Section& s : suggest_sections(game)) got.push_back(fmt::format("{}:{}", s.id, fmt::join(s.paths, ",")));
  EXPECT_EQ(got, (std::vector<std::string>{"art:Art", "audio:Audio"}));
  // The throwaway repository is gone again.
  EXPECT_TRUE(fs::is_empty(temp));
}

}  // namespace
}  // namespace tamlix::collab
