/*
 * Runs collab_merge against a hub repository and people's clones of it, checking both the answer
 * and the git state left behind. A test takes sections with hold, records work with save, merges,
 * then reads main on the hub to see what landed. Two tests force a race with a before-push hook
 * that moves main just as Ann's merge is about to push; the hook clears itself from inside, so it
 * disturbs a single push.
 */
#include "collab/merge.hpp"

#include <gtest/gtest.h>

#include "collab/claims.hpp"
#include "collab/shared_hub.hpp"
#include "collab/team_notes.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;
using test_hub::git_out;
using test_hub::SharedHub;

class Merge : public SharedHub {
 protected:
  Result<nlohmann::ordered_json> merge(const fs::path& folder, bool hand_back = false) {
    return collab_merge(home.data, folder, hand_back);
  }
  // An unexpected success returns an empty string, so the caller's comparison fails as well and
  // error() is read only when there is one.
  std::string refusal(const fs::path& folder) {
    auto answer = merge(folder);
    EXPECT_FALSE(answer) << answer->dump();
    return answer ? std::string() : answer.error();
  }
};

// The cases build on each other: each step removes the reason for the previous refusal so that the
// next check is reached. main is compared at the end to show that no refusal moved it.
TEST_F(Merge, RefusalsBeforeAnythingMoves) {
  const std::string before = hub_main();
  EXPECT_EQ(refusal(ann), "take a section, save your work, then merge it");
  hold(ann, "levels", "section/levels");
  EXPECT_EQ(refusal(ann), "nothing to merge: main already has all your saves");
  test::write_file(ann / "Content/Maps/new.umap", "new");
  EXPECT_EQ(refusal(ann), "save your changes first: only saved work is merged");
  save(ann, {{"Content/Art/tree.png", "changed"}, {"Content/Audio/a.wav", "a"}, {"Content/Audio/b.wav", "b"}});
  EXPECT_EQ(refusal(ann), "Content/Art/tree.png (and 2 more) is in Art, which nobody has: take Art too, then merge");
  hold(bob, "art", "section/art");
  git_out(ann, {"fetch", "--quiet", "tamlix-hub", "+refs/tamlix/claims:refs/tamlix/hub-claims"});
  git_out(ann, {"reset", "--quiet", "--hard", "HEAD~1"});
  save(ann, {{"Content/Art/tree.png", "changed"}});
  EXPECT_EQ(refusal(ann), "Content/Art/tree.png is in Art, which Bob has: hand it to you, or leave it out");
  EXPECT_EQ(hub_main(), before);
}

// Both sections are held on the one branch section/levels, so a single merge covers them and its
// title lists both.
TEST_F(Merge, MergeAndHandBack) {
  hold(ann, "levels", "section/levels");
  hold(ann, "audio", "section/levels");
  save(ann, {{"Content/Maps/desert.umap", "bigger map\n"}, {"Content/Maps/old.umap", ""}, {"Content/Audio/x.wav", "x"}});
  auto answer = merge(ann, true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["merged"], "Merge Levels, Audio from Ann");
  EXPECT_EQ((*answer)["files"], 2);
  const std::string merged = hub_main();
  // The parent hashes differ between runs, so the output is cut to its first 28 characters,
  // exactly the length of the title.
  EXPECT_EQ(git_out(hub, {"log", "-1", "--format=%s|%an|%P", "main"}).substr(0, 28), "Merge Levels, Audio from Ann");
  EXPECT_EQ(git_out(ann, {"rev-parse", "HEAD"}), merged);
  EXPECT_EQ(git_out(ann, {"symbolic-ref", "--short", "HEAD"}), "main");
  EXPECT_EQ(git_out(hub, {"branch", "--list", "section/levels"}), "");
  EXPECT_TRUE(read_claims(as(ann)).sections.empty());
  EXPECT_EQ((*answer)["state"]["on_main"], true);
}

TEST_F(Merge, AConflictNamesTheFiles) {
  hold(ann, "levels", "section/levels");
  save(ann, {{"Content/Maps/desert.umap", "ann's map\n"}});
  // The owner changes the same file on main meanwhile.
  test::write_file(sam / "Content/Maps/desert.umap", "sam's map\n");
  // Plain git puts this on main without Ann's folder hearing of it, so the refusal depends on the
  // merge fetching main itself.
  git_out(sam, {"commit", "--quiet", "-am", "sam"});
  git_out(sam, {"push", "--quiet", "tamlix-hub", "main"});
  EXPECT_EQ(refusal(ann), "1 file changed in main since you took it; press Get latest, then merge: Content/Maps/desert.umap");
}

TEST_F(Merge, TwoPeopleAtOnceBothLand) {
  hold(ann, "levels", "section/levels");
  hold(bob, "art", "section/art");
  save(ann, {{"Content/Maps/desert.umap", "ann\n"}});
  save(bob, {{"Content/Art/tree.png", "bob\n"}});
  // Bob's merge lands between Ann's fetch and her push.
  bool once = false;
  set_before_push([&](const GitContext& ctx, std::string_view, std::string_view destination) {
    // exchange comes last so that once is set only by Ann's push to main, not by Bob's or by a
    // push elsewhere.
    if (ctx.folder != ann || destination != "refs/heads/main" || std::exchange(once, true)) return;
    set_before_push({});
    auto bobs = merge(bob);
    ASSERT_TRUE(bobs) << bobs.error();
  });
  auto anns = merge(ann);
  ASSERT_TRUE(anns) << anns.error();
  EXPECT_TRUE(once);
  // --first-parent follows main's own line, newest first: Ann's merge sits on top of Bob's, so it
  // was redone on the new main.
  EXPECT_EQ(git_out(hub, {"log", "--first-parent", "-n", "2", "--format=%s", "main"}),
            "Merge Levels from Ann\nMerge Art from Bob");
}

TEST_F(Merge, APushThatLandedThoughRefusedIsNotMergedTwice) {
  hold(ann, "levels", "section/levels");
  save(ann, {{"Content/Maps/desert.umap", "ann\n"}});
  // Ann's merge commit reaches main and Bob builds on it before her own
  // push, which the hub then refuses: her report hides a push that landed.
  set_before_push([&](const GitContext& ctx, std::string_view source, std::string_view destination) {
    if (ctx.folder != ann || destination != "refs/heads/main") return;
    set_before_push({});
    git_out(ann, {"push", "--quiet", "tamlix-hub", fmt::format("{}:refs/heads/main", source)});
    git_out(bob, {"fetch", "--quiet", "tamlix-hub"});
    git_out(bob, {"reset", "--quiet", "--hard", "tamlix-hub/main"});
    git_out(bob, {"commit", "--quiet", "--allow-empty", "-m", "on top"});
    git_out(bob, {"push", "--quiet", "tamlix-hub", "main"});
  });
  auto answer = merge(ann);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["merged"], "Merge section/levels");
  // Bob's empty commit has one parent and isn't counted, so 1 means Ann's merge is on main once.
  EXPECT_EQ(git_out(hub, {"rev-list", "--count", "--merges", "main"}), "1");
}

}  // namespace
}  // namespace tamlix::collab
