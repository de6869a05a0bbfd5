#include "collab/section_edits.hpp"

#include <gtest/gtest.h>

#include "collab/shared_hub.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

using test_hub::git_out;
using test_hub::SharedHub;

TEST(SectionTwins, UnrealContentFoldersBringTheirActorTwins) {
  EXPECT_EQ(engine_external_paths("Content/Maps/Forest"),
            (std::vector<std::string>{"Content/Maps/Forest", "Content/__ExternalActors__/Maps/Forest",
                                      "Content/__ExternalObjects__/Maps/Forest"}));
  EXPECT_EQ(engine_external_paths("Source/Game"), (std::vector<std::string>{"Source/Game"}));
}

TEST_F(SharedHub, SectionsAreAddedRemovedAndLedOnTheHub) {
  const std::string before = hub_main();
  EXPECT_EQ(collab_add_section(home.data, ann, "  ", "x").error(), "give the section a short name");
  EXPECT_EQ(collab_add_section(home.data, ann, "Forest", "../x").error(),
            "give a folder inside the project, like Content/Maps/Forest");
  EXPECT_EQ(collab_add_section(home.data, ann, "Art", "Other").error(), "there is a section called Art already");
  EXPECT_EQ(collab_add_section(home.data, ann, "Forest", "Content/Maps/Forest").error(),
            "Content/Maps/Forest overlaps Levels");
  EXPECT_EQ(hub_main(), before);
  auto added = collab_add_section(home.data, ann, " Props ", "Content/Props");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ((*added)["sections"][3]["name"], "Props");
  EXPECT_EQ((*added)["sections"][3]["area"], "environment");
  EXPECT_EQ(git_out(hub, {"log", "-1", "--format=%s", "main"}), "Tamlix: section Props");

  EXPECT_EQ(collab_set_lead(home.data, ann, "props", "Nobody@Else.com").error(),
            "nobody@else.com isn't on this project: invite them first");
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
