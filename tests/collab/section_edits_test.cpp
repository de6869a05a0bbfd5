/*
 * Checks edits to the section list: adding, removing, naming a lead and splitting the project
 * anew. An edit that succeeds lands on the hub's main and its answer carries the new list, so the
 * tests look at either. Claims block edits that would pull a section from under its holder: a held
 * section can't be removed, and a split waits until no section is held.
 */
#include "collab/section_edits.hpp"

#include <gtest/gtest.h>

#include "collab/share.hpp"
#include "collab/shared_hub.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

using test_hub::git_out;
using test_hub::SharedHub;

TEST_F(SharedHub, SectionsAreAddedRemovedAndLedOnTheHub) {
  const std::string before = hub_main();
  // A name of spaces, a path leaving the project, a name in use and a folder inside Levels are
  // refused in turn, and main must not move for any of them.
  EXPECT_EQ(collab_add_section(home.data, ann, "  ", "x").error(), "give the section a short name");
  EXPECT_EQ(collab_add_section(home.data, ann, "Forest", "../x").error(),
            "give a folder inside the project, like Content/Maps/Forest");
  EXPECT_EQ(collab_add_section(home.data, ann, "Art", "Other").error(), "there is a section called Art already");
  EXPECT_EQ(collab_add_section(home.data, ann, "Forest", "Content/Maps/Forest").error(),
            "Content/Maps/Forest overlaps Levels");
  EXPECT_EQ(hub_main(), before);
  auto added = collab_add_section(home.data, ann, " Props ", "Content/Props");
  ASSERT_TRUE(added) << added.error();
  // Three sections exist already, so the new one is at index 3. Its name is trimmed, and its area
  // is worked out, as none was passed.
  EXPECT_EQ((*added)["sections"][3]["name"], "Props");
  EXPECT_EQ((*added)["sections"][3]["area"], "environment");
  EXPECT_EQ(git_out(hub, {"log", "-1", "--format=%s", "main"}), "Tamlix: section Props");

  EXPECT_EQ(collab_set_lead(home.data, ann, "props", "Nobody@Else.com").error(),
            "nobody@else.com isn't on this project: invite them first");
  // Emails are trimmed and lowercased before the member is looked up.
  auto led = collab_set_lead(home.data, ann, "props", " SAM@example.com ");
  ASSERT_TRUE(led) << led.error();
  EXPECT_EQ((*led)["sections"][3]["lead"], "sam@example.com");

  hold(bob, "props", "section/props");
  EXPECT_EQ(collab_remove_section(home.data, ann, "props").error(), "Bob has it; it can be removed once it's handed back");
  EXPECT_EQ(collab_remove_section(home.data, ann, "nope").error(), "no such section");
  auto removed = collab_remove_section(home.data, ann, "audio");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ((*removed)["sections"].size(), 3u);
}

}  // namespace
}  // namespace tamlix::collab

namespace tamlix::collab {
namespace {

TEST_F(SharedHub, ASplitReplacesTheSectionsWithMainsFoldersKeepingLeads) {
  hold(bob, "art", "section/art");
  EXPECT_EQ(collab_split(home.data, sam).error(), "split it once every section is handed back (Bob has art)");
  ASSERT_TRUE(update_hub_claims(as(bob), "Tamlix: free", [](hub::Claims& c) {
    c.sections.clear();
    return Result<void>{};
  }));
  // Set before the split to show that a lead carries over to the new section with the same id;
  // desert has no such forerunner and starts without one.
  ASSERT_TRUE(collab_set_lead(home.data, sam, "art", "ann@example.com"));
  // An Unreal project: its Content folders by their game parts.
  git_out(sam, {"pull", "--quiet", "tamlix-hub", "main"});
  // The .uproject file marks an Unreal project. The pull comes first because setting the lead
  // moved main, and Sam's push would be refused without it.
  test::write_file(sam / "Desert.uproject", "{}");
  git_out(sam, {"add", "-A"});
  git_out(sam, {"commit", "--quiet", "-m", "unreal"});
  git_out(sam, {"push", "--quiet", "tamlix-hub", "main"});
  auto split = collab_split(home.data, sam);
  ASSERT_TRUE(split) << split.error();
  EXPECT_EQ(git_out(hub, {"log", "-1", "--format=%s", "main"}), "Tamlix: sam@example.com split it into 2 sections by game parts");
  // Levels come first, each map its own; a folder naming no part comes last.
  ASSERT_EQ((*split)["sections"].size(), 2u);
  EXPECT_EQ((*split)["sections"][0]["id"], "desert");
  EXPECT_EQ((*split)["sections"][0]["paths"][0], "Content/Maps/desert.umap");
  EXPECT_EQ((*split)["sections"][0]["lead"], "");
  EXPECT_EQ((*split)["sections"][1]["id"], "art");
  EXPECT_EQ((*split)["sections"][1]["paths"][0], "Content/Art");
  EXPECT_EQ((*split)["sections"][1]["lead"], "ann@example.com");
}

}  // namespace
}  // namespace tamlix::collab
