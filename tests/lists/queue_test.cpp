/*
 * Checks how queue rows are read from Markdown and which states are derived from them.
 * parse_queue_text turns lines into items, mark_superseded then compares replies with each other
 * and with the asks text, and queue_hold explains a needs-owner row that nothing has superseded.
 * The first tests pass strings straight to these functions. The QueueFile tests go through
 * read_queue, which applies the same steps to files in an HQ folder, then drops dismissed rows,
 * puts the newest first and cuts to the limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/json.hpp"
#include "lists/hq_root.hpp"
#include "lists/queue.hpp"
#include "support/json_text.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_all;

TEST(QueueRows, StatusesDefaultsAndHandTicks) {
  struct Case {
    std::string line;
    std::string status;
    bool hand_ticked;
  };
  // A status token outranks the box, and an unknown one such as parked is kept as written. Without
  // a token the box decides: ticked or queued. hand_ticked marks a ticked box whose status is not
  // done, so a done row is never flagged.
  const std::vector<Case> cases = {
      {"- [x] ticked, no status", "ticked", true},
      {"- [ ] open, no status", "queued", false},
      {"- [x] ticked failed  <!-- status:failed -->", "failed", true},
      {"- [x] ticked done  <!-- status:done -->", "done", false},
      {"- [ ] open done  <!-- status:done -->", "done", false},
      {"- [ ] odd  <!-- status:parked -->", "parked", false},
  };
  for (const auto& c : cases) {
    auto row = parse_queue_row(c.line);
    ASSERT_TRUE(row) << c.line;
    EXPECT_EQ(row->status, c.status) << c.line;
    EXPECT_EQ(row->hand_ticked, c.hand_ticked) << c.line;
  }
  EXPECT_FALSE(parse_queue_row("## 2026-01-31"));
  auto row = parse_queue_row(
      "- [ ] Fix it  <!-- status:needs-owner added:2026-01-31T09:00:00Z kind:request team:web to:web re:Log/a.md answers:q-1 "
      "project:site routine:- reason:needs_you:_sign_in todo:a-1 session:s1 report:Log/Reports/x%20y.md -->");
  ASSERT_TRUE(row);
  // Reading undoes the writers' encoding: %20 in report becomes a space, underscores in reason
  // become spaces, and "-" for routine becomes null. An unset hold leaves no key at all, while the
  // other unset fields are written as null.
  EXPECT_EQ(test::compact(*row),
            R"({"text":"Fix it","status":"needs-owner","added":"2026-01-31T09:00:00Z","team":"web","session":"s1",)"
            R"("report":"Log/Reports/x y.md","kind":"request","to":"web","re":"Log/a.md","answers":"q-1","project":"site",)"
            R"("dismissed":null,"routine":null,"reason":"needs you: sign in","todo":"a-1","superseded":null,)"
            R"("hand_ticked":false,"done_check":null})");
}

TEST(QueueRows, CountsRowsAsTheQueuePageShowsThem) {
  const std::string queue =
      "# Queue\n"
      "- [ ] a  <!-- status:queued added:2026-01-01T00:00:00Z -->\n"
      "- [ ] b  <!-- status:dispatched -->\n"
      "- [x] c  <!-- status:done -->\n"
      "- [ ] d  <!-- status:failed -->\n"
      "- [ ] e  <!-- status:dismissed -->\n"
      "- [x] f  <!-- status:done dismissed:2026-01-02T00:00:00Z -->\n"
      "- [ ] g  <!-- status:failed answers:q-1 -->\n"
      "- [ ] h  <!-- status:queued answers:q-1 added:2026-01-03T00:00:00Z -->\n"
      "- [ ] i  <!-- status:queued answers:q-2 added:2026-01-03T00:00:00Z -->\n"
      "- [ ] j  <!-- status:queued answers:q-3 added:2026-01-03T00:00:00Z -->\n"
      "- [x] k\n"
      "```\n- [ ] fenced  <!-- status:queued -->\n```\n";
  // The stamps here are in the compact form while the rows use the dashed one, so the two must be
  // compared as times. An ask settles a reply only if answered strictly later: q-2 is one second
  // after row i, q-3 is at the same second as row j.
  const std::string asks =
      "- [x] settled later  <!-- id:q-2 state:answered answered:20260103T000001Z -->\n"
      "- [x] settled at the same second  <!-- id:q-3 state:handled answered:20260103T000000Z -->\n";
  // Open: a, b, h and j; i's Decision was settled after it was added, g has a later answer.
  EXPECT_EQ(test::compact(queue_counts(queue, asks)), R"({"total":9,"open":4,"done":1,"failed":2,"dismissed":1})");
  // With no asks text nothing settles q-2, so row i is open again and the count goes from 4 to 5.
  EXPECT_EQ(queue_counts(queue, "").open, 5u);

  std::vector<core::QueueItem> rows = parse_queue_text(queue);
  mark_superseded(rows, asks);
  ASSERT_EQ(rows.size(), 11u);
  // Row g is marked by h, the later reply to the same q-1. Its "at" is h's added stamp, and
  // later_status is h's status.
  EXPECT_EQ(test::compact(*rows[6].superseded), R"({"ask_id":"q-1","by":"later-answer","at":"2026-01-03T00:00:00Z","later_status":"queued","ask_state":null})");
  EXPECT_EQ(test::compact(*rows[8].superseded), R"({"ask_id":"q-2","by":"ask-settled","at":"20260103T000001Z","later_status":null,"ask_state":"answered"})");
  EXPECT_FALSE(rows[7].superseded);
  EXPECT_FALSE(rows[9].superseded);
}

TEST(QueueRows, TheDispatchedRowsAreTheWholeParsesRowsOfThatStatus) {
  // Rows a, f and g should come back. Row e has the status but also a dismissed stamp, and the
  // fenced row is only an example. Row g puts its status after another token and ends in CRLF, so
  // neither a fixed position nor a bare line feed may be assumed.
  const std::string queue =
      "- [ ] a  <!-- status:dispatched added:2026-01-01T00:00:00Z team:web project:site -->\n"
      "- [ ] b  <!-- status:queued -->\n"
      "- [x] c\n"
      "- [ ] d\n"
      "- [ ] e  <!-- status:dispatched dismissed:2026-01-02T00:00:00Z -->\n"
      "- [ ] f  <!-- status:dispatched report:Log/Reports/x%20y.md -->\n"
      "```\n- [ ] fenced  <!-- status:dispatched -->\n```\n"
      "- [ ] g  <!-- added:2026-01-03T00:00:00Z status:dispatched session:s1 -->\r\n";
  std::vector<core::QueueItem> want = parse_queue_text(queue);
  std::erase_if(want, [&](const core::QueueItem& r) { return r.status != "dispatched" || r.dismissed; });
  const auto got = dispatched_queue_rows(queue);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(got.size(), want.size());
  // Only these four fields are checked against the full parse, so a caller should not take from
  // this test that the others are filled.
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << i;
    EXPECT_EQ(got[i].team, want[i].team) << i;
    EXPECT_EQ(got[i].project, want[i].project) << i;
    EXPECT_EQ(got[i].added, want[i].added) << i;
  }
}

TEST(QueueRows, AFailedLaterAnswerSupersedesNothing) {
  // A failed reply answered nothing, so the earlier row must stay in force even though both name
  // q-9.
  std::vector<core::QueueItem> rows = parse_queue_text(
      "- [ ] first  <!-- status:failed answers:q-9 -->\n- [ ] second  <!-- status:failed answers:q-9 -->\n");
  mark_superseded(rows, "");
  EXPECT_FALSE(rows[0].superseded);
  EXPECT_FALSE(rows[1].superseded);
}

TEST(QueueRows, ADecisionWithoutAnIdIsKnownByItsDerivedId) {
  // An ask without an id gets one built from its report's file name and a number: d-r-2 is the
  // second ask on r.md. That one was answered on 4 January, after the reply was added on the 3rd,
  // so the reply is superseded. The first ask is still open, so d-r-1 leaves its row alone.
  std::vector<core::QueueItem> rows = parse_queue_text(
      "- [ ] reply  <!-- status:queued answers:d-r-2 added:2026-01-03T00:00:00Z -->\n"
      "- [ ] other  <!-- status:queued answers:d-r-1 added:2026-01-03T00:00:00Z -->\n");
  mark_superseded(rows, "- [ ] first  <!-- report:Log/Reports/r.md -->\n"
                        "- [x] second  <!-- report:Log/Reports/r.md answered:20260104T000000Z -->\n");
  ASSERT_TRUE(rows[0].superseded);
  EXPECT_EQ(rows[0].superseded->by, "ask-settled");
  EXPECT_FALSE(rows[1].superseded);
}

TEST(QueueRows, HoldsSayWhatANeedsOwnerRowWaitsOn) {
  struct Case {
    std::string trailer;
    std::string kind, label, why;
  };
  // The reason's wording picks the result. "unchecked" means the work ended but nobody verified
  // it, and "held" means the row was stopped. "needs your choice" must not be taken for "needs
  // you", so it falls to the general text. With no reason at all, a report token makes the row
  // "unchecked"; without one it is "held".
  const std::vector<Case> cases = {
      {"reason:worked_in_her_turn,_not_checked", "unchecked", "done in chat · not checked", "Dovrin did this in her chat turn"},
      {"reason:shipped_v2", "unchecked", "finished · not checked", "Its run finished, but the report"},
      {"reason:Run_ended_quietly", "unchecked", "finished · not checked", "Its run finished, but the report"},
      {"reason:it_never_started", "held", "stopped · never ran", "Its run never started"},
      {"reason:stale_for_2_days", "held", "stopped · nothing ran it", "Nothing was running it"},
      {"reason:reads_as_a_question", "held", "held · read as a question", "It was not run: it reads as a question"},
      {"reason:over_the_monthly_cap", "held", "held · routine at its cap", "This routine has spent"},
      {"reason:needs_a_live_tamlix_turn", "held", "held · needs her live turn", "It was not run here"},
      {"reason:needs_you:_a_password todo:a-2", "held", "held · no Decision filed",
       "Its run stopped saying it needs you: a password. No Decision was filed for it. It is on your Action Items."},
      {"reason:needs_you", "held", "held · no Decision filed", "Its run stopped saying it needs you: needs you. No Decision"},
      {"reason:needs_your_choice", "held", "held", "HQ stopped it: needs your choice. No Decision is tied to it."},
      {"reason:disk_full", "held", "held", "HQ stopped it: disk full. No Decision is tied to it."},
      {"", "held", "held · no reason given", "HQ stopped this row without saying why"},
      {"report:Log/Reports/r.md", "unchecked", "finished · not checked", "Its run finished; nothing says"},
  };
  for (const auto& c : cases) {
    auto row = parse_queue_row("- [ ] row  <!-- status:needs-owner " + c.trailer + " -->");
    ASSERT_TRUE(row);
    core::QueueHold hold = queue_hold(*row);
    EXPECT_EQ(hold.kind, c.kind) << c.trailer;
    EXPECT_EQ(hold.label, c.label) << c.trailer;
    // Only the start of the sentence is compared, so its ending may change without touching the
    // table.
    EXPECT_TRUE(hold.why.starts_with(c.why)) << c.trailer << ": " << hold.why;
  }
}

class QueueFile : public testing::Test {
 protected:
  // HQ is a folder inside the temporary one, which leaves room beside it for the missing folder,
  // the link and the other folder that later tests need.
  void SetUp() override {
    hq = tmp.path() / "HQ";
    fs::create_directories(hq);
  }
  TempDir tmp;
  fs::path hq;
};

TEST_F(QueueFile, ReadQueueGivesNewestFirstWithDerivedStates) {
  write_all(hq / "QUEUE.md",
            "# Queue\n\n## 2026-01-31\n\n"
            "- [x] Ship the site  <!-- status:done added:2026-01-31T08:00:00Z -->\n"
            "- [x] Fix the  login   <!-- status:done added:2026-01-31T08:01:00Z -->\n"
            "- [ ] Sign the form  <!-- status:needs-owner added:2026-01-31T08:02:00Z reason:needs_you:_signature -->\n"
            "- [ ] Old reply  <!-- status:needs-owner answers:q-5 added:2026-01-31T08:03:00Z -->\n"
            "- [x] Put aside  <!-- status:done added:2026-01-31T08:04:00Z dismissed:2026-01-31T09:00:00Z -->\n"
            "- [ ] Newer reply  <!-- status:queued answers:q-5 added:2026-01-31T08:05:00Z -->\n");
  // The QA words differ from the queue row in case and spacing, yet they must match it.
  write_all(hq / "QA.md",
            "| ID | Status | Done | Project | Owner's words |\n|---|---|---|---|---|\n"
            "| qa-0123456789 | open | 2026-01-31 | site | fix THE login |\n");
  auto rows = read_queue(hq, 0, false);
  ASSERT_TRUE(rows) << rows.error();
  // Six rows are written, and the one with a dismissed stamp is left out.
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0].text, "Newer reply");
  EXPECT_EQ((*rows)[1].text, "Old reply");
  EXPECT_TRUE((*rows)[1].superseded);
  EXPECT_FALSE((*rows)[1].hold);  // superseded rows wait on nothing
  ASSERT_TRUE((*rows)[2].hold);
  EXPECT_EQ((*rows)[2].hold->label, "held · no Decision filed");
  // The login row is found in QA.md. "Ship the site" is done but not listed there, so it is
  // "unchecked".
  EXPECT_EQ((*rows)[3].done_check, "qa");
  EXPECT_EQ((*rows)[4].done_check, "unchecked");
  EXPECT_EQ(test::compact((*rows)[2]).find("\"hold\":{\"kind\":\"held\""), test::compact((*rows)[2]).find("\"hold\""));

  auto all = read_queue(hq, 0, true);
  ASSERT_EQ(all->size(), 6u);
  EXPECT_EQ((*all)[1].text, "Put aside");

  fs::remove(hq / "QA.md");
  // Without a QA.md there is nothing to check against, so done_check is unset rather than
  // "unchecked".
  EXPECT_EQ((*read_queue(hq, 0, false))[3].done_check, std::nullopt);
  EXPECT_EQ(read_queue(hq, 2, false)->size(), 2u);
  // "Put aside" lies between the two newest rows shown. The second place still goes to "Old
  // reply", so dismissed rows are removed before the cut and use up none of the limit.
  EXPECT_EQ(read_queue(hq, 2, false)->back().text, "Old reply");
}

TEST_F(QueueFile, LimitsCapAtFiveHundredWhileCountsSeeEveryRow) {
  std::string text = "# Queue\n";
  for (int i = 0; i < 600; ++i) text += "- [ ] row " + std::to_string(i) + "  <!-- status:queued -->\n";
  write_all(hq / "QUEUE.md", text);
  // Zero and negative limits mean "no limit given" and, like 1000, end at the cap of 500.
  for (std::int64_t limit : {0, 500, 1000, -3}) EXPECT_EQ(read_queue(hq, limit, false)->size(), 500u) << limit;
  auto twenty = read_queue(hq, 20, false);
  ASSERT_EQ(twenty->size(), 20u);
  // Of 600 rows, numbered from 0, the last in the file comes first, so the cut loses the oldest.
  EXPECT_EQ(twenty->front().text, "row 599");
  EXPECT_EQ(read_queue(hq, 499, false)->size(), 499u);
  // Counting ignores the cap, so the total can be larger than the list that is shown.
  EXPECT_EQ(read_queue_counts(hq)->total, 600u);
}

// Reading the queue marks, filters and cuts rows; it must answer as if every
// row were read in full, marked, filtered, turned newest first and cut.
TEST_F(QueueFile, ReadQueueAnswersAsReadingEveryRowInFull) {
  std::string text = "# Queue\n\n```\n- [ ] fenced  <!-- status:queued -->\n```\n";
  for (int i = 0; i < 40; ++i) {
    std::string trailer;
    // Eight trailer shapes repeat over forty rows, including keys in other cases, a repeated
    // status and a "-" value. The reply ids and ticks run on cycles of three and five, so the
    // combinations vary.
    switch (i % 8) {
      case 0: trailer = "status:queued answers:q-" + std::to_string(i % 3); break;
      case 1: trailer = "status:needs-owner answers:q-" + std::to_string(i % 3) + " reason:needs_you:_sign"; break;
      case 2: trailer = "status:done dismissed:2026-01-31T09:00:00Z"; break;
      case 3: trailer = "STATUS:failed Answers:q-1 status:done"; break;
      case 4: trailer = "status:needs-owner report:Log/Reports/r%20" + std::to_string(i) + ".md"; break;
      case 5: trailer = "dismissed:- status:dispatched team:T-1"; break;
      case 6: trailer = "status:queued answers:q-ask"; break;
      default: trailer = "kind:reply to:x re:y"; break;
    }
    // The day restarts at row 20, so rows 20 to 39 repeat the stamps of rows 0 to 19. Newest first
    // therefore has to follow the place in the file, not the stamp.
    text += "- [" + std::string(i % 5 == 0 ? "x" : " ") + "] row " + std::to_string(i) + "  <!-- " + trailer +
            " added:2026-01-" + std::to_string(10 + i % 20) + "T09:00:00Z -->\n";
  }
  const std::string asks =
      "- [x] The ask  <!-- id:q-ask state:answered answered:2026-01-31T09:00:00Z -->\n";
  write_all(hq / "QUEUE.md", text);
  write_all(hq / "ASKS.md", asks);

  for (bool include_dismissed : {false, true}) {
    // Five of the forty rows are dismissed, leaving 35 when they are hidden. A limit of 30 still
    // cuts that list, while 499 cuts neither.
    for (std::int64_t limit : {0, 1, 7, 30, 499}) {
      // This is the plain, slow answer, and its order matters: holds come after marking because
      // superseded rows get none, and the turn comes before the cut so that the last rows of the
      // file are kept.
      std::vector<core::QueueItem> expected = parse_queue_text(text);
      mark_superseded(expected, asks);
      for (core::QueueItem& row : expected)
        if (row.status == "needs-owner" && !row.superseded) row.hold = queue_hold(row);
      if (!include_dismissed) std::erase_if(expected, [](const core::QueueItem& row) { return row.dismissed.has_value(); });
      std::reverse(expected.begin(), expected.end());
      if (limit >= 1 && static_cast<std::size_t>(limit) < expected.size()) expected.resize(static_cast<std::size_t>(limit));

      auto rows = read_queue(hq, limit, include_dismissed);
      ASSERT_TRUE(rows) << rows.error();
      // Comparing the JSON text covers every written field at once. No QA.md exists here, so
      // done_check stays unset on both sides.
      EXPECT_EQ(test::compact(*rows), test::compact(expected)) << limit << " " << include_dismissed;
    }
  }
  // Makes sure the generated rows really contain both ways of being superseded; otherwise the
  // comparison above could pass without testing the marking.
  auto marked = read_queue(hq, 0, true);
  EXPECT_TRUE(std::any_of(marked->begin(), marked->end(), [](const core::QueueItem& r) { return r.superseded && r.superseded->by == "later-answer"; }));
  EXPECT_TRUE(std::any_of(marked->begin(), marked->end(), [](const core::QueueItem& r) { return r.superseded && r.superseded->by == "ask-settled"; }));
}

TEST_F(QueueFile, DismissedStatusAndDismissedStampDiffer) {
  write_all(hq / "QUEUE.md",
            "- [ ] status only  <!-- status:dismissed -->\n- [x] stamped  <!-- status:done dismissed:2026-01-31T09:00:00Z -->\n");
  // Only the dismissed stamp hides a row from the list; a dismissed status by itself does not.
  // Counting is stricter and leaves both rows out of the total.
  auto rows = read_queue(hq, 0, false);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().text, "status only");
  EXPECT_EQ(test::compact(*read_queue_counts(hq)), R"({"total":0,"open":0,"done":0,"failed":0,"dismissed":1})");
}

TEST_F(QueueFile, TheArchiveIsReadNewestFirstWithoutDerivedStates) {
  // An archive that does not exist yet is an empty list, not an error.
  EXPECT_TRUE(read_queue_done(hq, 0)->empty());
  write_all(hq / "QUEUE-DONE.md",
            "# Queue — completed\n\n## Cleared 2026-01-31 09:05\n\n"
            "- [x] one  <!-- status:done -->\n- [x] two  <!-- status:needs-owner reason:x -->\n");
  auto rows = read_queue_done(hq, 0);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->front().text, "two");
  // The hand tick is part of parsing a row, so it appears here too. A hold is not worked out,
  // although read_queue would give one to a needs-owner row.
  EXPECT_TRUE(rows->front().hand_ticked);
  EXPECT_FALSE(rows->front().hold);
  EXPECT_EQ(read_queue_done(hq, 1)->size(), 1u);
}

TEST_F(QueueFile, MissingFolderAndUnreadableFilesAreRefused) {
  std::string nope = (tmp.path() / "nope").string();
  EXPECT_EQ(read_queue(tmp.path() / "nope", 0, false).error(), "HQ root is not a directory: " + nope);
  EXPECT_EQ(read_queue_counts(tmp.path() / "nope").error(), "HQ root is not a directory: " + nope);
  EXPECT_EQ(read_queue_done(tmp.path() / "nope", 0).error(), "HQ root is not a directory: " + nope);
  EXPECT_TRUE(read_queue(hq, 0, false)->empty());  // no QUEUE.md: an empty list
  // A folder in the file's place exists but cannot be read as text. That has to be an error,
  // because an empty list would look like a queue with no rows.
  fs::create_directories(hq / "QUEUE.md");
  auto refused = read_queue(hq, 0, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("could not read " + (hq / "QUEUE.md").string() + ": ")) << refused.error();
}

TEST_F(QueueFile, ThePageMayNameOnlyTheSavedHqFolder) {
  fs::create_directory_symlink(hq, tmp.path() / "link");
  fs::create_directories(tmp.path() / "Other");
  EXPECT_EQ(*core::confine_hq_root(hq.string(), hq), hq);
  // The folder may be reached through a link or written with a trailing slash. A neighbouring
  // folder, one inside HQ and a relative name are refused, and the error repeats the path as it
  // was given.
  EXPECT_TRUE(core::confine_hq_root((tmp.path() / "link").string(), hq));
  EXPECT_TRUE(core::confine_hq_root(hq.string() + "/", hq));
  // A ".." is refused even where it comes back to the saved folder.
  for (std::string other : {(tmp.path() / "Other").string(), (hq / "Projects").string(), std::string("HQ"), std::string(""),
                            (hq / ".." / "HQ").string(), (hq / "Projects" / "..").string()}) {
    auto refused = core::confine_hq_root(other, hq);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error(), other + " is not the HQ folder in Settings, and only that folder can be used here");
  }
}

}  // namespace
}  // namespace tamlix::lists
