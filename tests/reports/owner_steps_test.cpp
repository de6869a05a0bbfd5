/*
 * Checks how the steps that a report asks of the owner are recognised, matched against his later
 * words and put into one sentence. The first cases feed single lines to the text helpers; the word
 * set from significant_words is what declines compares a clause with. The later cases write a
 * report file, read it into a LandedReport, and let apply_declines mark steps and pick another
 * summary. owner_steps comes last, because the declined entries it leaves out must already be in
 * the report.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "reports/landed.hpp"
#include "reports/owner_steps.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Words = std::set<std::string>;

// Asks such as approve, decide or tap make a line the owner's, while commands, build work and
// blank lines are not his. A line saying that his approval was already relayed is no longer an
// ask, even though it opens with "Confirm".
TEST(OwnerSteps, WhoseStepALineIs) {
  struct Case {
    std::string line;
    bool owner;
  } cases[] = {
      {"Approve the new budget?", true},
      {"Decide whether to keep the old logo", true},
      {"Tap Allow on your phone", true},
      {"`npm run deploy`", true},  // the ask phrase is found before the code span
      {"Look over the new page", true},
      {"run npm test in the repo", false},
      {"- **Install** the new font", false},
      {"`npm run build`.", false},
      {"re-run the import of the March data", false},
      {"Upload the build to the shared drive", false},
      {"Confirm the rename; it was relayed in your words from the queue", false},
      {"   ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_owner_ask(c.line), c.owner) << c.line;
  EXPECT_TRUE(is_relayed_approval("Okay to merge, as you asked this morning"));
  EXPECT_FALSE(is_relayed_approval("Approve the merge"));
}

TEST(OwnerSteps, FirstWordAndSignificantWords) {
  EXPECT_EQ(first_word("  **Click** the button"), "click");
  EXPECT_EQ(first_word("- (Re-run) it"), "re-run");
  // A line of markup alone has no first word, and the answer is an empty string rather than the
  // markup.
  EXPECT_EQ(first_word("***"), "");
  EXPECT_EQ(significant_words("Post the release notes to the blogs, please"),
            (Words{"post", "release", "note", "blog"}));
  // One final s is cut, but not from a word ending in ss: "glasses" becomes "glasse" and "class"
  // stays whole. "things" is left out altogether.
  EXPECT_EQ(significant_words("Class glasses things"), (Words{"class", "glasse"}));
  EXPECT_EQ(significant_words("Über Straße bus"), (Words{"über", "straße"}));
}

TEST(OwnerSteps, WhatDeclinesAStep) {
  // The step gives post, release, note and blog. A clause declines it only with both a refusal and
  // at least two of these words: "no need for the blog" shares just one, and "nothing to post on
  // the blog" shares two but refuses nothing.
  const Words step = significant_words("Post the release notes to the blog");
  struct Case {
    std::string clause;
    bool declines;
  } cases[] = {
      {"No, there's no need to post it to the blog", true},
      {"Don\u2019t bother posting the notes on the blog", true},
      {"no. the blog post can wait", true},
      {"please post it to the blog", false},
      {"no need for the blog", false},  // one word in common is not enough
      {"nothing to post on the blog", false},
  };
  for (const Case& c : cases) EXPECT_EQ(declines(step, c.clause), c.declines) << c.clause;
}

TEST(OwnerSteps, DeclinedStepsTakeTheNewestWord) {
  const Strings items{"Post the release notes to the blog", "run the importer again", "Pick a colour for the header"};
  const std::vector<OwnerMessage> messages{
      {100, "Never mind the header colour, don't pick a colour for the header."},
      {200, "No, there's no need to post it to the blog, we did that by hand. Thanks!"},
      {300, "Pick the blue colour for the header please"},
  };
  // The header step is refused at 100 and asked for again at 300, so the later message wins and
  // only the blog step, refused at 200, is left.
  const std::vector<DeclinedStep> declined = declined_steps(items, messages);
  ASSERT_EQ(declined.size(), 1u);
  EXPECT_EQ(declined[0].step, items[0]);
  // The quote is the declining clause alone, without its full stop and without the "Thanks!" that
  // follows.
  EXPECT_EQ(declined[0].quote, "No, there's no need to post it to the blog, we did that by hand");
  EXPECT_EQ(declined[0].at, 200);

  // Of two declining clauses, the one sharing more words with the step.
  const auto best = declined_steps({items[0]}, {{5, "Skip the blog post! No need to post the notes to the blog"}});
  // "Skip the blog post" shares blog and post with the step; the second clause shares post, note
  // and blog, so three words beat two.
  ASSERT_EQ(best.size(), 1u);
  EXPECT_EQ(best[0].quote, "No need to post the notes to the blog");
}

// Writes a report with its heading, brief, reply and footer, then parses it from disk. The 1234 is
// the landing time handed in, which must come back unchanged as `at`; it is not the time that the
// file name holds.
LandedReport written_report(const fs::path& reports, const std::string& name, const std::string& reply) {
  const std::string text = "# Web team — 2026-01-31 09:00\n\n## Brief\n\nRequest: notes\n\n## Reply\n\n" + reply +
                           "\n\n---\nSession: s | Model: m | Cost: $0 | Engine: e | Task: t\n";
  test::write_file(reports / name, text);
  return landed_report(reports / name, test::read_all(reports / name), 1234);
}

core::Turn turn(const std::string& role, std::int64_t ts, const std::string& text) {
  core::Turn t;
  t.id = std::to_string(ts);
  t.role = role;
  t.ts = ts;
  t.text = text;
  return t;
}

TEST(OwnerSteps, ApplyDeclinesMovesTheSummaryOffADeclinedStep) {
  // The file name's stamp carries no zone. With TZ at UTC it equals the seconds worked out below,
  // wherever the test runs.
  test::ScopedEnv tz("TZ", "UTC0");
  test::TempDir tmp;
  const fs::path reports = tmp.path() / "HQ" / "Log" / "Reports";
  const std::string reply =
      "I wrote the release notes. Post them to the blog when you like.\n\n"
      "Verified: the notes render.\n\n"
      "The changelog page lists every change since March.\n\n"
      "NEEDS OWNER: Post the release notes to the blog · Click Publish on the store page";
  const std::string text_name = "20260131-0900-Web-notes.md";
  LandedReport landed = written_report(reports, text_name, reply);
  EXPECT_EQ(landed.team, "Web");
  EXPECT_EQ(landed.display, "");
  EXPECT_EQ(landed.path, (reports / text_name).string());
  EXPECT_EQ(landed.at, 1234);
  // One NEEDS OWNER line holds several steps, split at the "·".
  EXPECT_EQ(landed.needs_owner, (Strings{"Post the release notes to the blog", "Click Publish on the store page"}));
  EXPECT_EQ(landed.summary, "I wrote the release notes. Post them to the blog when you like.");

  // 31 January 2026 is day 20484 since 1970, so 20484 * 86400 + 32400 gives 1769850000, the 09:00
  // in the file name.
  const std::int64_t stamp = core::days_from_civil(2026, 1, 31) * 86400 + 9 * 3600;
  const std::string no = "no need to post the release notes to the blog";
  const std::string report_text = test::read_all(reports / text_name);

  // His word from before the report was written declines nothing.
  LandedReport early = landed;
  apply_declines(early, report_text, {turn("owner", stamp - 60, no)});
  EXPECT_TRUE(early.declined.empty());
  EXPECT_EQ(early.summary, landed.summary);

  // Only the last turn counts: the first is too early and refuses nothing, and the second has the
  // right words from another role. The last falls exactly on the stamp, so the bound includes the
  // stamp itself.
  apply_declines(landed, report_text,
                 {turn("owner", stamp - 60, "hello"), turn("dovrin", stamp + 30, no), turn("owner", stamp, no)});
  ASSERT_EQ(landed.declined.size(), 1u);
  EXPECT_EQ(landed.declined[0].step, "Post the release notes to the blog");
  EXPECT_EQ(landed.declined[0].quote, no);
  EXPECT_EQ(landed.declined[0].at, stamp);
  // The opening paragraph asks for the declined step, so the summary moves on. It passes over the
  // "Verified:" paragraph and takes the next one.
  EXPECT_EQ(landed.summary, "The changelog page lists every change since March.");

  const OwnerSteps steps = owner_steps(landed);
  EXPECT_EQ(steps.sentence, "you need to click Publish on the store page.");
  EXPECT_TRUE(steps.mine.empty());
}

TEST(OwnerSteps, ASummaryWithNoOtherParagraphStays) {
  test::ScopedEnv tz("TZ", "UTC0");
  test::TempDir tmp;
  const fs::path reports = tmp.path() / "Log" / "Reports";
  LandedReport landed =
      written_report(reports, "20260131-0900-Web-x.md",
                     "Post the release notes to the blog.\nNEEDS OWNER: Post the release notes to the blog");
  const std::string text = test::read_all(reports / "20260131-0900-Web-x.md");
  apply_declines(landed, text,
                 {turn("owner", core::days_from_civil(2026, 2, 1) * 86400, "no, don't post the notes to the blog")});
  ASSERT_EQ(landed.declined.size(), 1u);
  // The step is recorded as declined, yet the summary still asks for it, since the reply offers no
  // paragraph to put in its place.
  EXPECT_EQ(landed.summary, "Post the release notes to the blog.");

  // A name without a stamp leaves the report as it was.
  LandedReport unnamed = written_report(reports, "notes.md", "NEEDS OWNER: Post the release notes to the blog");
  apply_declines(unnamed, text,
                 {turn("owner", core::days_from_civil(2026, 2, 1) * 86400, "no, don't post the notes to the blog")});
  EXPECT_TRUE(unnamed.declined.empty());
  EXPECT_EQ(unnamed.team, "");
}

// A single step that opens with a verb follows "you need to" in lower case, "your approval" gets a
// "give", and other wording goes after a colon. Two or more become a counted list with their text
// kept. Steps that aren't the owner's go to `mine`; blank and already relayed ones go nowhere.
TEST(OwnerSteps, TheSentenceForTheOwner) {
  struct Case {
    Strings items;
    std::string sentence;
    Strings mine;
  } cases[] = {
      {{"Click the Allow button."}, "you need to click the Allow button.", {}},
      {{"your approval of the budget"}, "you need to give your approval of the budget.", {}},
      {{"- A decision on the logo. "}, "you need to: a decision on the logo.", {}},
      {{"Approve the budget?", "run the tests", "Pick a logo", "Confirm the rename, relayed in your words"},
       "you need to do 2 things:\n- Approve the budget?\n- Pick a logo",
       {"run the tests"}},
      {{"install the update", " "}, "", {"install the update"}},
      {{}, "", {}},
  };
  for (const Case& c : cases) {
    LandedReport landed;
    landed.needs_owner = c.items;
    const OwnerSteps steps = owner_steps(landed);
    EXPECT_EQ(steps.sentence, c.sentence);
    EXPECT_EQ(steps.mine, c.mine);
  }
  LandedReport long_one;
  long_one.needs_owner = {"Approve " + std::string(700, 'x')};
  // The step is cut to 600 characters with the ellipsis counted: "approve " is 8, the x's are 591
  // and "…" is 1. The full stop comes after that.
  EXPECT_EQ(owner_steps(long_one).sentence, "you need to approve " + std::string(591, 'x') + "….");
}

}  // namespace
}  // namespace tamlix::reports
