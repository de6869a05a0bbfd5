/*
 * Checks how read_queue explains why a needs-owner row is held, by tying it to open Decisions in
 * ASKS.md through a report. Each hold test puts a single row in QUEUE.md and inspects the hold
 * read back, while the reports and ASKS.md stay as the fixture wrote them. A tie comes from the
 * row's report: field or from distinctive words shared with one report; without a tie, other
 * labels apply.
 */
#include <gtest/gtest.h>

#include <string>

#include "lists/queue.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// An HQ whose open Decisions come from two reports.
class DecisionHolds : public testing::Test {
 protected:
  // r1 and r2 share their exporter wording so that words alone cannot choose between them, while
  // r3 has its own. r1 carries two Decisions, and gone.md is deliberately never written.
  void SetUp() override {
    write_file(hq / "Log/Reports/r1.md", "Report one: the invoice exporter crashes when customers download quarterly statements.\n");
    write_file(hq / "Log/Reports/r2.md", "Report two: the invoice exporter crashes when customers download quarterly statements too.\n");
    write_file(hq / "Log/Reports/r3.md", "Report three: renew the studio domain and certificate before Friday afternoon.\n");
    write_file(hq / "ASKS.md",
               "- [ ] Ship the exporter fix now? Why it matters: customers wait. Recommend: ship  <!-- id:q-1 report:Log/Reports/r1.md state:open -->\n"
               "- [ ] Email the customers?  <!-- id:q-2 report:Log/Reports/r1.md state:open -->\n"
               "- [ ] Same crash elsewhere?  <!-- id:q-3 report:Log/Reports/r2.md state:open -->\n"
               "- [ ] Which registrar?  <!-- id:q-4 report:Log/Reports/r3.md state:open -->\n"
               "- [ ] Gone?  <!-- id:q-5 report:Log/Reports/gone.md state:open -->\n");
  }
  // Uses EXPECT because gtest's ASSERT macros need a void function. A failed read or a row without
  // a hold gives an empty QueueHold, so the caller's comparisons fail instead of dereferencing
  // nothing.
  core::QueueHold hold_of(const std::string& row) {
    write_file(hq / "QUEUE.md", row + "\n");
    auto rows = read_queue(hq, 0, false);
    EXPECT_TRUE(rows) << rows.error();
    if (!rows || rows->empty() || !rows->front().hold) return {};
    return *rows->front().hold;
  }
  // Must stay declared before hq, whose initializer calls tmp.path().
  TempDir tmp;
  fs::path hq = tmp.path();
};

TEST_F(DecisionHolds, ARowNamingADecisionsReportWaitsOnItsDecisions) {
  core::QueueHold hold = hold_of("- [ ] Fix it  <!-- status:needs-owner added:2000-01-01T00:00:00Z report:Log/Reports/r1.md reason:question -->");
  EXPECT_EQ(hold.kind, "decision");
  EXPECT_EQ(hold.label, "waiting on your decision");
  EXPECT_EQ(hold.ask_id, "q-1");
  // The text ends at the question; the "Why it matters" and "Recommend" parts are cut off.
  EXPECT_EQ(hold.ask_text, "Ship the exporter fix now?");
  EXPECT_EQ(hold.ask_report, (hq / "Log/Reports/r1.md").string());
  // q-1 and q-2 both name r1: the first is shown and the other is counted.
  EXPECT_EQ(hold.more_asks, 1u);
  EXPECT_EQ(hold.why, "Waiting on your decision in Decisions: Ship the exporter fix now? (and 1 more Decision from the same report)");
}

TEST_F(DecisionHolds, WordsTieARowOnlyToOneReport) {
  // Matches r1 and r2 equally: no tie, the reason decides.
  core::QueueHold both = hold_of("- [ ] invoice exporter crashes quarterly statements  <!-- status:needs-owner reason:stale -->");
  EXPECT_EQ(both.label, "stopped · nothing ran it");
  core::QueueHold one = hold_of("- [ ] renew studio domain certificate  <!-- status:needs-owner added:2000-01-01T00:00:00Z -->");
  EXPECT_EQ(one.kind, "decision");
  EXPECT_EQ(one.ask_id, "q-4");
  EXPECT_EQ(one.more_asks, 0u);
  // Reports written before the row was added are not matched by words.
  core::QueueHold later = hold_of("- [ ] renew studio domain certificate  <!-- status:needs-owner added:2999-01-01T00:00:00Z -->");
  EXPECT_EQ(later.label, "held · no reason given");
  // Three distinctive words are too few to tie.
  core::QueueHold few = hold_of("- [ ] renew studio domain  <!-- status:needs-owner -->");
  EXPECT_EQ(few.kind, "held");
  // A Decision whose report is gone ties nothing.
  core::QueueHold gone = hold_of("- [ ] x  <!-- status:needs-owner report:Log/Reports/gone.md -->");
  EXPECT_EQ(gone.label, "finished · not checked");
}

TEST(DistinctiveWords, LongAsciiRunsWithApostrophesDropped) {
  // Both apostrophe forms vanish without splitting the word, the hyphen does split, and "the" is
  // too short to keep, while five characters are enough, digits included.
  EXPECT_EQ(distinctive_words("Couldn’t RENEW the studio's domain-names 12345"),
            (std::set<std::string>{"couldnt", "renew", "studios", "domain", "names", "12345"}));
}

}  // namespace
}  // namespace tamlix::lists
