/*
 * Checks three steps: splitting an ask's words into question, reason and recommendation, finding a
 * filed brief's path in free text, and wrapping a follow-up message in a decision block. The block
 * tests write ASKS.md into a temporary folder and compare the text that ask_followup_brief builds
 * from the matching row. When that folder has no ASKS.md, the row comes from the harvest function
 * in AsksSources, which these tests replace with a fixed list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lists/ask_brief.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_all;
using test::write_file;

// Only harvest is replaced; the other sources stay at their defaults. The lambda holds its own
// copy of the list and ignores both the folder and the limit, so each call answers the full list.
AsksSources harvesting(std::vector<Ask> harvest) {
  AsksSources s = default_asks_sources();
  s.harvest = [harvest](const fs::path&, std::size_t) -> Result<std::vector<Ask>> { return harvest; };
  return s;
}

// The markers may come in either order, and a missing one gives no value rather than an empty
// string. With a repeated Recommend the last one that has words wins: A then B gives B, while A
// then blanks keeps A.
TEST(WhyRecommend, SplitsIntoTrimmedPieces) {
  struct Case {
    std::string words, question;
    std::optional<std::string> reason, recommendation;
  };
  const std::vector<Case> cases = {
      {"Ship now or hold?  Why it matters:  the demo is Friday.  Recommend:  hold ", "Ship now or hold?", "the demo is Friday.", "hold"},
      {"Pick one. Recommend: A Recommend: B", "Pick one.", {}, "B"},
      {"Pick one. Recommend: A Recommend:   ", "Pick one.", {}, "A"},
      {"  plain question  ", "plain question", {}, {}},
      {"Recommend: yes Why it matters: money", "", "money", "yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    WhyRecommend got = split_why_recommend(c.words);
    EXPECT_EQ(got.question, c.question);
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(got.recommendation, c.recommendation);
  }
}

// Relative and absolute paths both come back as the full path, without the brackets, backticks or
// full stop around them. Log/Briefs/../other.md names a file that exists, yet it is refused
// because the path leads out of Log/Briefs.
TEST(FiledBrief, OnlyExistingBriefsUnderLogBriefs) {
  TempDir dir;
  fs::path hq = dir.path();
  write_file(hq / "Log/Briefs/b1.md", "brief");
  write_file(hq / "Log/other.md", "x");
  struct Case {
    std::string text;
    std::optional<fs::path> want;
  };
  const std::vector<Case> cases = {
      {"see (Log/Briefs/b1.md).", hq / "Log/Briefs/b1.md"},
      {"see `" + (hq / "Log/Briefs/b1.md").string() + "`,", hq / "Log/Briefs/b1.md"},
      {"Log/Briefs/missing.md", {}},
      {"Log/other.md", {}},
      {"Log/Briefs/../other.md", {}},
      {"Log/Briefs/b1.txt", {}},
      {"nothing here", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_filed_brief(hq, c.text), c.want) << c.text;
}

// Without an id there is no decision to describe, so the message goes out with no block around it.
TEST(FollowupBrief, NoIdSendsTheMessageUnchanged) {
  TempDir dir;
  EXPECT_EQ(ask_followup_brief(dir.path(), std::nullopt, "hello", default_asks_sources()), "hello");
}

TEST(FollowupBrief, UnknownOrUncleanIdGivesTheNotFoundBlock) {
  TempDir dir;
  write_all(dir.path() / "ASKS.md", "- [ ] other  <!-- id:q-1 state:open -->\n");
  for (std::string id : {"q 2", "q-2"}) {
    std::string got = ask_followup_brief(dir.path(), id, "what?", default_asks_sources());
    EXPECT_EQ(got, "<decision id=\"" + id + "\">\nHe is asking about decision " + id +
                       " from his Decisions card, but the app could not find that id in ASKS.md this turn (it may have been cleared). "
                       "Say so plainly; do not guess what it said, and do not try to settle it.\n</decision>\n\nwhat?");
  }
}

// The row is ticked and answered, so the lookup has to cover settled rows too. The id is passed
// with spaces around it and appears trimmed in the block. The "report:-" in the row means no
// report, which is why the Source line turns to the brief.
TEST(FollowupBrief, MaterialOfAnAnsweredDecisionWithItsFiledBrief) {
  TempDir dir;
  fs::path hq = dir.path();
  write_file(hq / "Log/Briefs/b1.md", "brief");
  write_all(hq / "ASKS.md",
            "# Asks\n"
            "- [x] Ship now? Why it matters: demo Friday. Recommend: hold  <!-- id:q-1 team:web report:- state:answered "
            "brief:Log/Briefs/b1.md -->\n");
  std::string got = ask_followup_brief(hq, " q-1 ", "why hold?", default_asks_sources());
  const std::string want = "<decision id=\"q-1\">\n"
                           "This message is a follow-up about one decision on his Decisions card. Its real material, read from ASKS.md by "
                           "the app this turn:\n"
                           "Ask id: q-1\n"
                           "Team: web\n"
                           "State: answered\n"
                           "The ask, verbatim: Ship now? Why it matters: demo Friday. Recommend: hold\n"
                           "Question: Ship now?\n"
                           "Why it matters: demo Friday.\n"
                           "Recommend: hold\n"
                           "Source: no report; the filed brief is " +
                           (hq / "Log/Briefs/b1.md").string() +
                           ". Read it before you answer what this means or what happens if he picks an option.\n";
  // Only the start is compared in full. The two checks below pin one later instruction and that
  // the message stands after the closing tag, outside the block.
  ASSERT_TRUE(got.starts_with(want)) << got;
  EXPECT_NE(got.find("\"answer\":\"<his decision, in his own words>\" to the <dovrin-actions>...</dovrin-actions> line"), std::string::npos);
  EXPECT_TRUE(got.ends_with("</decision>\n\nwhy hold?"));
}

TEST(FollowupBrief, ReportSourceAndHarvestLookupWhenNotCurated) {
  TempDir dir;
  fs::path hq = dir.path();
  write_file(hq / "Log/Reports/r.md", "report");
  // The two asks differ in one point that matters: r.md was written above, gone.md never is. That
  // decides which Source sentence each of them gets.
  Ask found, gone;
  found.id = "d-r-1"; found.text = "Which?"; found.report = (hq / "Log/Reports/r.md").string(); found.state = "open";
  gone.id = "d-gone-1"; gone.text = "Gone?"; gone.report = (hq / "Log/Reports/gone.md").string(); gone.state = "open";
  auto sources = harvesting({found, gone});
  std::string got = ask_followup_brief(hq, "d-r-1", "m", sources);
  EXPECT_NE(got.find("Team: not recorded\n"), std::string::npos);
  EXPECT_NE(got.find("Why it matters: not stated\nRecommend: not stated\n"), std::string::npos);
  EXPECT_NE(got.find("Source: the team's report, " + (hq / "Log/Reports/r.md").string() + ". Read it"), std::string::npos);
  got = ask_followup_brief(hq, "d-gone-1", "m", sources);
  EXPECT_NE(got.find("Source: the row names the report " + (hq / "Log/Reports/gone.md").string() + ", but that file is not on disk"),
            std::string::npos);

  // A curated file is the whole truth: the harvest is not asked.
  write_all(hq / "ASKS.md", "Handled: 1 of 1\n");
  // The file now has a filled Handled line and no rows, which makes it curated. The harvest would
  // still offer d-r-1, but the answer is the not-found block.
  got = ask_followup_brief(hq, "d-r-1", "m", sources);
  EXPECT_TRUE(got.starts_with("<decision id=\"d-r-1\">\nHe is asking about decision d-r-1")) << got;
}

}  // namespace
}  // namespace tamlix::lists
