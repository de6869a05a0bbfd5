#include "collab/acts.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "collab/claims.hpp"
#include "collab/shared_hub.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_hub::git_out;
using test_hub::SharedHub;

TEST(ClaimWords, AgesAndShortNames) {
  for (const auto& [age, words] : std::vector<std::pair<std::int64_t, std::string>>{{-5, "just now"},
                                                                                     {89, "just now"},
                                                                                     {90, "1 min ago"},
                                                                                     {5399, "89 min ago"},
                                                                                     {5400, "1 h ago"},
                                                                                     {129599, "35 h ago"},
                                                                                     {129600, "1 days ago"}})
    EXPECT_EQ(claim_age(1'000'000, 1'000'000 - age), words) << age;
  EXPECT_EQ(short_name("Ann.Lee@example.com"), "ann-lee");
  EXPECT_EQ(short_name("abcdefghijklmnopqrs.tuv@x.y"), "abcdefghijklmnopqrs");
  EXPECT_EQ(short_name("...@x.y"), "me");
}

class Acts : public SharedHub {
 protected:
  Result<Json> take(const fs::path& folder, const std::string& section) { return collab_take(home.data, folder, section); }
  Result<Json> save_here(const fs::path& folder, std::string_view message = "") {
    return save_in_section(folder, home.data, message);
  }
  std::string branch_of(const fs::path& folder) { return git_out(folder, {"symbolic-ref", "--short", "HEAD"}); }
};

TEST_F(Acts, TakeClaimsOnTheHubAndStartsABranchFromMain) {
  EXPECT_EQ(take(ann, "nope").error(), "no such section");
  auto taken = take(ann, "levels");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(branch_of(ann), "section/levels-ann");
  EXPECT_EQ((*taken)["sections"][1]["here"], true);
  // A second section on a section branch keeps that branch.
  ASSERT_TRUE(take(ann, "audio"));
  EXPECT_EQ(branch_of(ann), "section/levels-ann");
  EXPECT_EQ(read_claims(as(ann)).sections.at("audio").branch, "section/levels-ann");
  // Bob meets Ann's claim on the hub.
  EXPECT_EQ(take(bob, "levels").error(), "Ann has Levels (since just now); ask them to hand it back");
  EXPECT_EQ(branch_of(bob), "main");
}

TEST_F(Acts, TwoPeopleTakingOneSectionAtOnceOneWins) {
  Result<Json> anns = fail("not run"), bobs = fail("not run");
  std::thread a([&] { anns = take(ann, "art"); });
  std::thread b([&] { bobs = take(bob, "art"); });
  a.join();
  b.join();
  EXPECT_NE(anns.has_value(), bobs.has_value());
  const hub::Claims claims = read_claims(as(ann));
  ASSERT_EQ(claims.sections.count("art"), 1u);
}

TEST_F(Acts, AFailedCheckoutUndoesTheClaim) {
  // An untracked file the new branch would overwrite makes git refuse.
  git_out(sam, {"checkout", "--quiet", "-b", "section/art-ann"});
  test::write_file(sam / "Content/Art/x.png", "x");
  git_out(sam, {"add", "-A"});
  git_out(sam, {"commit", "--quiet", "-m", "x"});
  git_out(sam, {"push", "--quiet", "tamlix-hub", "section/art-ann:refs/heads/main"});
  test::write_file(ann / "Content/Art/x.png", "mine");
  auto taken = take(ann, "art");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().ends_with("(save or undo your changes on main first)")) << taken.error();
  EXPECT_EQ(read_claims(as(ann)).sections.count("art"), 0u);
}

TEST_F(Acts, SaveCommitsAndSendsTheBranchKeepingSecretsOut) {
  EXPECT_EQ(save_here(ann).error(), "you're on main: take a section to work in first");
  ASSERT_TRUE(take(ann, "levels"));
  EXPECT_EQ(save_here(ann).error(), "nothing changed since your last save");
  test::write_file(ann / "Content/Maps/desert.umap", "new map\n");
  test::write_file(ann / ".env", "TOKEN=1\n");
  test::write_file(ann / "deploy/server.pem", "cert\n");
  test::write_file(ann / "deploy/mykey", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
  auto saved = save_here(ann, "   ");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["kept_out"], Json({".env", "deploy/mykey", "deploy/server.pem"}));
  EXPECT_EQ((*saved)["changed_count"], 0);
  EXPECT_EQ(git_out(hub, {"log", "-1", "--format=%s|%an", "section/levels-ann"}), "Saved in Tamlix|Ann");
  EXPECT_EQ(git_out(hub, {"ls-tree", "-r", "--name-only", "section/levels-ann", "--", ".env", "deploy"}), "");
  // A secret alone is no save, and says why.
  test::write_file(ann / "deploy/other.key", "k");
  EXPECT_EQ(save_here(ann).error(),
            "nothing was saved: deploy/other.key stay on this computer (keys and passwords never go to the hub)");
}

TEST_F(Acts, ARefusedSaveNeverDeletesSomeoneElsesSaves) {
  ASSERT_TRUE(take(ann, "levels"));
  test::write_file(ann / "Content/Maps/desert.umap", "one\n");
  ASSERT_TRUE(save_here(ann, "one"));
  // The same branch gets a save from elsewhere (Ann's other computer).
  git_out(bob, {"fetch", "--quiet", "tamlix-hub"});
  git_out(bob, {"checkout", "--quiet", "-b", "section/levels-ann", "tamlix-hub/section/levels-ann"});
  test::write_file(bob / "Content/Maps/desert.umap", "elsewhere\n");
  git_out(bob, {"commit", "--quiet", "-am", "elsewhere"});
  git_out(bob, {"push", "--quiet", "tamlix-hub", "section/levels-ann"});
  const std::string theirs = git_out(hub, {"rev-parse", "section/levels-ann"});
  test::write_file(ann / "Content/Maps/desert.umap", "two\n");
  auto saved = save_here(ann, "two");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("press Get latest"), std::string::npos) << saved.error();
  EXPECT_EQ(git_out(hub, {"rev-parse", "section/levels-ann"}), theirs);
}

TEST_F(Acts, HandBackAndTakeBack) {
  ASSERT_TRUE(take(ann, "levels"));
  EXPECT_EQ(collab_hand_back(home.data, ann, "art", false).error(), "nobody has that section");
  EXPECT_EQ(collab_hand_back(home.data, bob, "levels", true).error(), "Ann has it, not you");
  // The owner takes it back; Ann's folder stays where it is.
  ASSERT_TRUE(collab_hand_back(home.data, sam, "levels", true));
  EXPECT_EQ(read_claims(as(sam)).sections.count("levels"), 0u);
  EXPECT_EQ(branch_of(ann), "section/levels-ann");
  // Handing back one's own with nothing left to merge goes back to main.
  ASSERT_TRUE(take(ann, "audio"));
  auto back = collab_hand_back(home.data, ann, "audio", false);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(branch_of(ann), "main");
}

TEST_F(Acts, GetLatestStopsOnAClashAndTakesMainsCopyWhenAsked) {
  ASSERT_TRUE(take(ann, "levels"));
  test::write_file(ann / "Content/Maps/desert.umap", "ann\n");
  ASSERT_TRUE(save_here(ann));
  test::write_file(sam / "Content/Maps/desert.umap", "sam\n");
  git_out(sam, {"commit", "--quiet", "-am", "sam"});
  git_out(sam, {"push", "--quiet", "tamlix-hub", "main"});
  const std::string before = git_out(ann, {"rev-parse", "HEAD"});
  auto refused = collab_update(home.data, ann, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "1 file changed in main too, so nothing was merged: Content/Maps/desert.umap");
  EXPECT_EQ(git_out(ann, {"rev-parse", "HEAD"}), before);
  EXPECT_EQ(git_out(ann, {"status", "--porcelain"}), "");
  auto taken = collab_update(home.data, ann, true);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(test::read_all(ann / "Content/Maps/desert.umap"), "sam\n");
  EXPECT_EQ(git_out(hub, {"log", "-1", "--format=%s", "section/levels-ann"}),
            "Get latest from main (main's copy where both changed)");
  test::write_file(ann / "stray.txt", "x");
  EXPECT_EQ(collab_update(home.data, ann, false).error(), "save your changes first");
}

TEST_F(Acts, LeaveOutPutsBackFilesOutsideOnesSections) {
  ASSERT_TRUE(take(ann, "levels"));
  test::write_file(ann / "Content/Maps/desert.umap", "ann\n");
  test::write_file(ann / "Content/Art/tree.png", "changed\n");
  test::write_file(ann / "Content/Audio/new.wav", "added\n");
  ASSERT_TRUE(save_here(ann));
  auto left = collab_leave_out(home.data, ann);
  ASSERT_TRUE(left) << left.error();
  EXPECT_EQ(test::read_all(ann / "Content/Art/tree.png"), "tree\n");
  EXPECT_FALSE(fs::exists(ann / "Content/Audio/new.wav"));
  EXPECT_EQ(test::read_all(ann / "Content/Maps/desert.umap"), "ann\n");
  EXPECT_EQ((*left)["outside"].size(), 0u);
  EXPECT_EQ(git_out(hub, {"log", "-1", "--format=%s", "section/levels-ann"}), "Left out 2 files outside my sections");
  EXPECT_EQ(collab_leave_out(home.data, ann).error(), "nothing you changed is outside your sections");
}

// A hub served by git's own daemon: a git address whose host answers no Git
// LFS, so a big file is saved in plain git rather than as a pointer to
// objects the hub could never hold.
TEST_F(Acts, ABigFileToAHubWithoutGitLfsTravelsAsPlainGit) {
  std::uint16_t port = 0;
  ::close(test::listen_loopback(port));
  test::WaitingChild daemon("/usr/lib/git-core/git-daemon",
                            {"--listen=127.0.0.1", fmt::format("--port={}", port), "--reuseaddr", "--export-all",
                             "--enable=receive-pack", fmt::format("--base-path={}", (tmp / "hubs").string()),
                             (tmp / "hubs").string()},
                            {"PATH=/usr/bin:/bin", "HOME=" + home.tmp.path().string(), "GIT_CONFIG_NOSYSTEM=1"});
  const std::string address = fmt::format("git://127.0.0.1:{}/game.git", port);
  git_out(ann, {"remote", "set-url", "tamlix-hub", address});
  ASSERT_TRUE(test::eventually([&] { return git_output(as(ann), {"ls-remote", "tamlix-hub", "main"}).has_value(); },
                               std::chrono::seconds(10)));
  auto taken = take(ann, "levels");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ((*taken)["lfs"], true);
  const std::uint64_t size = BIG_FILE_BYTES + 1;
  test::write_file(ann / "Content/Maps/huge.umap", "");
  fs::resize_file(ann / "Content/Maps/huge.umap", size);
  auto saved = save_here(ann, "huge");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(remembered_lfs_answer(address), false);
  EXPECT_EQ((*saved)["lfs"], false);
  EXPECT_EQ(git_out(hub, {"cat-file", "-s", "section/levels-ann:Content/Maps/huge.umap"}), std::to_string(size));
  EXPECT_EQ(git_out(hub, {"ls-tree", "-r", "--name-only", "section/levels-ann", "--", "Content/Maps/.gitattributes"}),
            "");
  EXPECT_FALSE(fs::exists(ann / "Content/Maps/.gitattributes"));
}

}  // namespace
}  // namespace tamlix::collab
