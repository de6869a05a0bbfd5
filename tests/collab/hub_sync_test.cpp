/*
 * Checks the state a folder reports about its shared project, from the git settings for a quiet
 * fetch to the JSON reply. Some tests feed plain values to the helpers; the SharedHub tests
 * prepare real clones with hold and save and then call hub_sync on one. Its last argument decides
 * whether the hub is asked first. With false the answer rests on the last fetch, so a test that
 * changes the hub from another clone must fetch before it looks.
 */
#include "collab/hub_sync.hpp"

#include <gtest/gtest.h>

#include "collab/shared_hub.hpp"
#include "core/text_parts.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;
using test_hub::git_out;
using test_hub::SharedHub;

TEST(QuietFetch, HelperSelectorIsLeftOutWhateverItsSpelling) {
  struct Case {
    std::string_view helper;
    bool kept;
  };
  // The name is compared without its quotes, folder, .exe and arguments, and without regard to
  // case. The last row shares the folder and the git-credential- prefix with the one before it and
  // is kept, so the name itself decides.
  for (const Case& c : std::initializer_list<Case>{{"store", true},
                                                   {"cache --timeout=300", true},
                                                   {"helper-selector", false},
                                                   {"  'Helper-Selector'  ", false},
                                                   {"\"C:\\Program Files\\Git\\mingw64\\bin\\git-credential-helper-selector.exe\"", false},
                                                   {"/usr/lib/git-core/git-credential-helper-selector --x", false},
                                                   {"/usr/lib/git-core/git-credential-libsecret", true}})
    EXPECT_EQ(usable_credential_helper(c.helper), c.kept) << c.helper;
}

TEST(QuietFetch, HelpersAndSshFromTheConfiguration) {
  using namespace std::string_literals;
  // The global "store", emptied by the repository, then "cache" again; the
  // selector dropped; a blank ssh command leaves ssh in batch mode.
  const std::string config = "credential.helper\nstore\0credential.helper\n\0Credential.Helper\ncache\0"
                             "credential.helper\nhelper-selector\0core.sshcommand\n  \0"s;
  // The text is a run of records, key, newline, value and NUL, as git config -z prints them. The s
  // suffix keeps the embedded NULs; a plain literal turned into a string would end at the first.
  const Quiet quiet = quiet_from_config(config, true);
  // Git gathers helpers in a list, and an empty value clears it. The first pair therefore drops
  // whatever the configuration names before cache is put back; without it the selector would still
  // run.
  EXPECT_EQ(quiet.args, (std::vector<std::string>{"-c", "credential.helper=", "-c", "credential.helper=cache", "-c",
                                                  "credential.interactive=false"}));
  ASSERT_EQ(quiet.env.size(), 3u);
  EXPECT_EQ(quiet.env[2], (std::pair<std::string, std::string>{"GIT_SSH_COMMAND", "ssh -o BatchMode=yes"}));
  // The person's own ssh command stays in charge.
  EXPECT_EQ(quiet_from_config("", true).env.size(), 2u);
  EXPECT_EQ(quiet_from_config("core.sshcommand\nssh -i key"s, false).env.size(), 2u);
}

TEST(RecentMerges, LinesAreReadAndBadOnesSkipped) {
  // The literals are split after \x1f because a hex escape swallows the hex digits behind it: the
  // A of Ann and the B of Bob would become part of it.
  const std::vector<std::string_view> lines = {"1700\x1f" "Ann\x1f" "Merge Art\x1f with a separator", "no number\x1f" "x\x1f" "y",
                                               "+5\x1f" "Bob\x1f" "Merge Levels\r", "-\x1f" "x\x1f" "y", "12\x1fonly two"};
  std::size_t pos = 0;
  auto first = parse_recent_merge(lines, &pos);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->when, 1700);
  EXPECT_EQ(first->who, "Ann");
  EXPECT_EQ(first->what, "Merge Art\x1f with a separator");
  auto second = parse_recent_merge(lines, &pos);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->when, 5);
  EXPECT_EQ(second->what, "Merge Levels");
  EXPECT_FALSE(parse_recent_merge(lines, &pos));
}

TEST(StateReply, AllMembersInTheirOrder) {
  // A default state still writes every member, so one added to the reply has to be added here too,
  // at its place.
  const auto json = write_collab_state_json(CollabState{});
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"git", "shared", "project", "hub", "main", "me", "owner", "branch",
                                            "on_main", "sections", "members", "changed", "changed_count", "ahead",
                                            "behind", "outside", "recent", "hub_error", "hub_sign_in", "template_defs",
                                            "suggested", "areas", "split", "split_urged", "lfs", "cpp"}));
  EXPECT_EQ(json["areas"].size(), 12u);
  EXPECT_TRUE(json["cpp"].is_null());
}

TEST(HubSyncAlone, AMissingFolderAndAPlainFolder) {
  test::IsolatedHome home;
  test::TempDir tmp;
  const Me me{"ann@example.com", "Ann"};
  CollabState gone = hub_sync(tmp / "gone", me, true);
  EXPECT_FALSE(gone.git);
  ASSERT_TRUE(gone.me);
  EXPECT_EQ(gone.me->email, "ann@example.com");
  // A repository's subfolder is not a repository top and never shared.
  git_out(tmp.path(), {"init", "--quiet", "-b", "main"});
  test::write_file(tmp / "sub/Audio/drums.wav", "x");
  CollabState sub = hub_sync(tmp / "sub", me, false);
  EXPECT_FALSE(sub.git);
  EXPECT_FALSE(sub.shared);
  // Suggestions don't need a repository top: the Audio folder alone gives one section.
  ASSERT_EQ(sub.suggested.size(), 1u);
  EXPECT_EQ(sub.suggested[0].area, "audio");
  // Nothing has been committed here, so the branch name has to be found from a HEAD without a
  // commit.
  CollabState top = hub_sync(tmp.path(), me, false);
  EXPECT_TRUE(top.git);
  EXPECT_FALSE(top.shared);
  EXPECT_EQ(top.branch, "main");
}

TEST_F(SharedHub, TheSharedStateOfAFolder) {
  hold(ann, "levels", "section/levels");
  const CollabState state = hub_sync(ann, me_of(ann), false);
  EXPECT_TRUE(state.git);
  EXPECT_TRUE(state.shared);
  EXPECT_EQ(state.project, "Desert Run");
  EXPECT_EQ(state.hub, hub.string());
  EXPECT_FALSE(state.lfs);
  EXPECT_EQ(state.branch, "section/levels");
  EXPECT_FALSE(state.on_main);
  EXPECT_FALSE(state.owner);
  // The owner once, though the plan lists them again in other capitals.
  ASSERT_EQ(state.members.size(), 2u);
  EXPECT_EQ(state.members[0].name, "Sam");
  EXPECT_EQ(state.members[1].email, "ann@example.com");
  ASSERT_EQ(state.sections.size(), 3u);
  const StateSection& art = state.sections[0];
  EXPECT_FALSE(art.holder);
  EXPECT_EQ(art.area, "other");  // neither its name nor its path names a part
  EXPECT_EQ(state.sections[2].area, "audio");
  EXPECT_EQ(art.files, 1u);
  const StateSection& levels = state.sections[1];
  ASSERT_TRUE(levels.holder);
  EXPECT_TRUE(levels.mine);
  EXPECT_TRUE(levels.here);
  EXPECT_EQ(levels.lead_name, "Ann");
  EXPECT_EQ(state.sections[2].files, 0u);

  // The owner's e-mail in other capitals still makes Sam the owner.
  EXPECT_TRUE(hub_sync(sam, Me{"sam@example.com", "Sam"}, false).owner);
}

TEST_F(SharedHub, ChangesAheadBehindAndOutsideFiles) {
  hold(ann, "levels", "section/levels");
  save(ann, {{"Content/Maps/desert.umap", "map 2\n"}, {"Content/Art/tree.png", "mine now\n"}});
  // One file more than the list shows: changed stops at 40 while changed_count still says 41. The
  // two files saved above are committed, so they count in ahead and not here.
  for (int i = 0; i < 41; ++i) test::write_file(ann / fmt::format("notes/{:02}.txt", i), "x");
  // Someone moves main meanwhile.
  git_out(bob, {"commit", "--quiet", "--allow-empty", "-m", "other work"});
  git_out(bob, {"push", "--quiet", "tamlix-hub", "main"});
  // hub_sync is told below not to ask the hub, so without this fetch Ann's clone would not know of
  // Bob's commit and behind would be 0.
  git_out(ann, {"fetch", "--quiet", "tamlix-hub"});

  const CollabState state = hub_sync(ann, me_of(ann), false);
  EXPECT_EQ(state.changed_count, 41u);
  EXPECT_EQ(state.changed.size(), 40u);
  EXPECT_EQ(state.ahead, 1u);
  EXPECT_EQ(state.behind, 1u);
  // desert.umap belongs to Levels, which Ann holds, and the notes belong to no section, so only
  // the tree is left.
  ASSERT_EQ(state.outside.size(), 1u);
  EXPECT_EQ(state.outside[0].file, "Content/Art/tree.png");
  EXPECT_EQ(state.outside[0].section, "Art");
  EXPECT_FALSE(state.outside[0].holder);
}

TEST_F(SharedHub, TheHubIsAskedOnlyWhenTold) {
  // Bob renames the project on the hub.
  auto renamed = commit_collab_record(as(bob), "main", "Tamlix: rename", [](Plan& plan) {
    plan.project = "Desert Run 2";
    return Result<void>{};
  });
  ASSERT_TRUE(renamed) << renamed.error();
  // The order matters: the first call still reads Ann's last fetch, the second fetches, and the
  // third knows the new name without asking because the fetch stays in her clone.
  EXPECT_EQ(hub_sync(ann, me_of(ann), false).project, "Desert Run");
  EXPECT_EQ(hub_sync(ann, me_of(ann), true).project, "Desert Run 2");
  EXPECT_EQ(hub_sync(ann, me_of(ann), false).project, "Desert Run 2");
}

TEST_F(SharedHub, AHubThatIsGoneIsOneLineAndTheLastFetchStillShows) {
  hold(ann, "art", "section/art");
  // The clone's remote now names a path that doesn't exist; the state carries that as an error and
  // not as a sign-in matter.
  fs::rename(hub, tmp / "unmounted.git");
  const CollabState state = hub_sync(ann, me_of(ann), true);
  ASSERT_TRUE(state.hub_error);
  EXPECT_FALSE(state.hub_sign_in);
  EXPECT_NE(state.hub_error->find("git"), std::string::npos) << *state.hub_error;
  ASSERT_EQ(state.sections.size(), 3u);
  EXPECT_TRUE(state.sections[0].holder);
}

}  // namespace
}  // namespace tamlix::collab

namespace tamlix::collab {
namespace {

TEST(SplitOffer, OfferedWhenUnlikeThePlanAndUrgedWhenThePlanHoldsAWholeGame) {
  const std::vector<Section> split = {{"art", "Art", {"Content/Art"}, "", ""},
                                      {"maps", "Maps", {"Content/Maps"}, "", ""},
                                      {"ui", "UI", {"Content/UI"}, "", ""}};
  // Another order and a changed name still leave the same split.
  std::vector<Section> reordered = {split[2], split[0], split[1]};
  reordered[0].name = "Screens";
  EXPECT_TRUE(same_sections(split, reordered));
  const std::vector<Section> whole = {{"game", "Game", {"Game"}, "", ""}};
  const std::vector<std::string> nested = {"Game/Desert.uproject", "Game/Content/Art/a.png"};
  EXPECT_TRUE(split_is_urged(whole, {{"game", 2}}, nested, split));
  EXPECT_FALSE(split_is_urged(whole, {{"game", 2}}, {"Other/x"}, split));
  EXPECT_TRUE(split_is_urged(whole, {}, {"Other/x"}, split)) << "a section that owns no file";
  EXPECT_FALSE(split_is_urged(whole, {}, nested, {split[0], split[1]})) << "two sections are never urged";
  // No section owns a file here either, which was enough to urge above, but the plan already
  // equals the split on offer.
  EXPECT_FALSE(split_is_urged(split, {}, nested, reordered));
}

TEST_F(SharedHub, MainsOwnSectionsFileIsTheSplitOnOffer) {
  // A sections file on main naming the plan's own sections offers nothing.
  save(sam, {{".tamlix/sections.json", R"([{"id": "art", "name": "Trees", "paths": ["Content/Art"]},
      {"id": "levels", "name": "Levels", "paths": ["Content/Maps"]},
      {"id": "audio", "name": "Audio", "paths": ["Content/Audio"]}])"}});
  git_out(ann, {"fetch", "--quiet", "tamlix-hub"});
  EXPECT_TRUE(hub_sync(ann, me_of(ann), false).split.empty());
  // Another division of main is offered as it stands in the file.
  save(sam, {{".tamlix/sections.json", R"({"sections": [{"name": "Whole map", "paths": ["Content"]},
      {"name": "Notes", "paths": ["README.md"]}]})"}});
  git_out(ann, {"fetch", "--quiet", "tamlix-hub"});
  std::vector<std::string> ids;
  // The entries have no id, so one is made from the name: Whole map becomes whole-map. The loop
  // reads a member of the returned state, which keeps that whole temporary alive until the loop
  // ends.
  for (const Section& s : hub_sync(ann, me_of(ann), false).split) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"whole-map", "notes"}));
}

}  // namespace
}  // namespace tamlix::collab
