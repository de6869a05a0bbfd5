#include "context/standing_instructions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "hq/seed.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::context;
using test::read_all;
using test::TempDir;
using test::write_file;

namespace {

StandingInputs inputs(const TempDir& data, const TempDir& hq) {
  StandingInputs in;
  in.data_dir = data.path();
  in.hq = hq.path();
  in.voice = "# VOICE — test\nShe is terse.\n";
  in.apps_guide.publisher_json = R"({"id":"me","name":"Sam"})";
  return in;
}

}  // namespace

TEST(VoiceFile, CarriedEmptyAndUnreadable) {
  TempDir hq;
  auto carried = read_voice_file(hq.path());
  ASSERT_TRUE(carried.has_value());
  EXPECT_EQ(*carried, hq::seed_text("Team/VOICE.md"));
  EXPECT_TRUE(carried->starts_with("# VOICE — Dovrin"));
  write_file(hq / "Team/VOICE.md", "  \n\t\n");
  EXPECT_EQ(read_voice_file(hq.path()).error(), (hq / "Team/VOICE.md").string() + " is empty");
  write_file(hq / "Team/VOICE.md", "  mine\n");
  EXPECT_EQ(*read_voice_file(hq.path()), "  mine\n");
  std::filesystem::remove(hq / "Team/VOICE.md");
  std::filesystem::create_directories(hq / "Team/VOICE.md");
  auto bad = read_voice_file(hq.path());
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with((hq / "Team/VOICE.md").string() + " could not be read: ")) << bad.error();
}

TEST(StandingInstructions, SectionsInOrderUnderTheirConditions) {
  TempDir data;
  TempDir hq;
  StandingInputs in = inputs(data, hq);
  std::string s = standing_instructions(in);
  const char* order[] = {"\n# You are Dovrin, and the owner is talking to you in the Tamlix app\n",
                         "# VOICE — test",
                         "\n\n---\n\n",
                         "\n# This turn's context\n",
                         "\n# Action Items (the owner's to-dos, TODO.md)\n",
                         "<dovrin-actions>{\"done\":[\"<id>\"],\"unsure\":[\"<id>\"],\"add\":[\"<text>\"]}</dovrin-actions>",
                         "\n# Decisions (his Decisions card, ASKS.md)\n",
                         "\n# A bug in Tamlix, or a ticket for its support team\n",
                         "\n# Moving HQ or backing it up\n",
                         "\n# One conversation, on purpose\n",
                         "\n# The ledger (the archivist's record of what HQ did and decided)\n",
                         "\n# Where the rest of it lives\n",
                         "\n# This HQ is new\n",
                         "\n# Working outside this folder\n",
                         "\n# Do it now, or say it failed\n",
                         "\n# Tamlix stays open\n",
                         "\n# The browser drawer\n",
                         "\n## Texting someone, and sending a file by text\n",
                         "\n# Chat or a page\n",
                         "\n# Timers and reminders\n",
                         "\n## Cards in your chat\n",
                         "\n### Recipes: one card, always the same\n",
                         "\n## How-tos that come with the message\n",
                         "- Building an app, a card type, a game or any .vapp (`check_app`, then `make_app` in your "
                         "dovrin-actions block): (tamlix --app-guide)\n",
                         "- Turning his documents into an agent app (.vapp): ",
                         "Where each step of an app is"};
  std::size_t at = 0;
  for (const char* piece : order) {
    const auto found = s.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece;
    at = found;
  }
  for (const char* absent : {"# His calendar", "### Card types", "## Apps he installed", "# This HQ was set up", "osascript",
                             "textutil", "Messages", "his Mac"})
    EXPECT_EQ(s.find(absent), std::string::npos) << absent;
  EXPECT_EQ(read_all(data / "guides/AGENT-APP.md").substr(0, 10), "\n\n## Makin");

  // An HQ with its own machinery but not set up here carries neither HQ text.
  write_file(hq / "VIVIRO.md", "x");
  write_file(hq / ".viviro/scripts/dispatch.sh", "x");
  s = standing_instructions(in);
  EXPECT_EQ(s.find("# This HQ is new"), std::string::npos);
  std::filesystem::remove(hq / ".viviro/scripts/dispatch.sh");
  EXPECT_NE(standing_instructions(in).find("# This HQ is new"), std::string::npos);
}

TEST(StandingInstructions, AppsCardsGuidesAndCompanyStore) {
  TempDir data;
  TempDir hq;
  StandingInputs in = inputs(data, hq);
  in.calendar_app = true;
  for (int i = 0; i < 41; ++i) in.installed_apps.push_back({fmt::format("w{}", i), fmt::format("Web {}", i), "app", "", true, {}});
  in.installed_apps.insert(in.installed_apps.begin(), InstalledAppInfo{"none", "Nothing", "app", "x", false, {}});
  in.installed_apps.insert(in.installed_apps.begin(), InstalledAppInfo{"nat", "Native", "game", "Plays.", false, "Windows"});
  in.local_app_lines = {"- Local (id `l`, app, made on this computer, runs from /x)"};
  in.card_types = {{"recipe box!", "Recipe box", "Cook", "# Heading\n\nShow   a\nrecipe.\n\nMore."},
                   {"plain", "Plain", "P", ""}};
  in.company_store = true;
  in.submit_howto = "how to submit";
  in.shop_howto = "how to shop";
  in.app_building_guide = "vapp guide";
  std::string s = standing_instructions(in);
  EXPECT_NE(s.find("\n# His calendar\n"), std::string::npos);
  EXPECT_NE(s.find("- `card recipe box!`: Recipe box (from Cook). Show a recipe. Instructions: " +
                   (data / "guides/cards/recipebox.md").string() + "\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("- `card plain`: Plain (from P). \n"), std::string::npos);
  EXPECT_EQ(read_all(data / "guides/cards/recipebox.md"), "# Heading\n\nShow   a\nrecipe.\n\nMore.");
  EXPECT_NE(s.find("- Native (id `nat`, game, a native Windows app that opens as its own program on his computer, not on his "
                   "phone): Plays.\n"),
            std::string::npos);
  EXPECT_NE(s.find("- Web 38 (id `w38`, app)\n- Local (id `l`"), std::string::npos);  // forty listed: nat and w0..w38
  EXPECT_EQ(s.find("(id `w39`"), std::string::npos);
  EXPECT_EQ(s.find("(id `none`"), std::string::npos);
  EXPECT_NE(s.find("- Sending an app to his company's store (`submit_app`"), std::string::npos);
  EXPECT_NE(s.find("dovrin-actions block): " + (data / "guides/VAPP-GUIDE.md").string()), std::string::npos);
  EXPECT_NE(s.find("trusted sellers only): " + (data / "guides/PRODUCT-CARDS.md").string()), std::string::npos);
  EXPECT_EQ(s.find("Where each step of an app is"), std::string::npos);

  // A card instruction path that is a link is left alone and named nowhere.
  std::filesystem::remove(data / "guides/cards/recipebox.md");
  write_file(data / "target.md", "keep");
  std::filesystem::create_symlink(data / "target.md", data / "guides/cards/recipebox.md");
  s = standing_instructions(in);
  EXPECT_NE(s.find("- `card recipe box!`: Recipe box (from Cook). Show a recipe.\n"), std::string::npos);
  EXPECT_EQ(read_all(data / "target.md"), "keep");
}

TEST(CardSummary, FirstProseParagraphClipped) {
  EXPECT_EQ(card_summary("\n\n# Title\n\n  \n\nFirst  one.\nStill.\n\nSecond."), "First one. Still.");
  EXPECT_EQ(card_summary(std::string(359, 'a') + " b"), std::string(359, 'a') + "…");
  EXPECT_EQ(card_summary("# only a heading"), "");
}
