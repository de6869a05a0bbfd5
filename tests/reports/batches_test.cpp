/*
 * Checks how finished and running work is read back from report files. It goes from single "Key:
 * value" lines, through the Verified field that decides whether a done row is marked as unchecked,
 * to whole lists of work rows. Those lists are changed in place: a batch row is split into rows
 * for its items, and a done row whose branch still waits for its merge turns into a merging one.
 * The tests that need files build a small Log folder in a temporary directory.
 */
#include "reports/batches.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;

// Puts the reply where a real report has it, between the Reply heading and the closing rule with
// its Session line, so the reader has to find it among other text.
std::string report_with_reply(const std::string& reply) {
  return "# Web team — 2026-09-24 10:05\n\n## Brief\n\nRequest: x\n\n## Reply\n\n" + reply +
         "\n\n---\nSession: n/a | Model: m | Cost: $0 | Engine: e | Task: t\n";
}

TEST(ReportFieldLine, KeysAndValuesOfHeadLines) {
  using Field = std::optional<std::pair<std::string, std::string>>;
  // Keys come back in lower case with list marks and bold stars removed, so callers can compare
  // them with one spelling.
  const Field status = std::pair<std::string, std::string>{"status", "done"};
  // The first colon splits the line, so the link keeps the colon in its address. Keys with a
  // digit, of a single letter or of great length are refused, which keeps times such as "12:30"
  // and ordinary sentences from passing as fields.
  const struct {
    const char* line;
    Field want;
  } cases[] = {
      {"Status: done", status},
      {"**Status:** done", status},
      {"**Status**: done", status},
      {"- **Status**: done", status},
      {"- Status: done", status},
      {"* Status: done", status},
      {"*Status: done", status},
      {"  -\tStatus:   done  ", status},
      {"Verified by: owner", std::pair<std::string, std::string>{"verified by", "owner"}},
      {"Owner's call / next: ship", std::pair<std::string, std::string>{"owner's call / next", "ship"}},
      {"Notes:", std::pair<std::string, std::string>{"notes", ""}},
      {"Link: https://example.com/a", std::pair<std::string, std::string>{"link", "https://example.com/a"}},
      {"-Status: done", std::nullopt},  // the key would begin with "-"
      {"Step2: build", std::nullopt},
      {"12:30 the build went green", std::nullopt},
      {"A: yes", std::nullopt},
      {"__Status__: done", std::nullopt},
      {"+ Status: done", std::nullopt},
      {"no colon here", std::nullopt},
      {"An overly long key that goes on and on past it: x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(report_field_line(c.line), c.want) << c.line;
}

TEST(VerifiedCheck, WhatCountsAsNotChecked) {
  struct Case {
    const char* reply;
    bool unverified;
  };
  // Opening words count only when whole: "none yet" means unchecked, but "nonexistent" and
  // "onlyish" do not. "Nothing Was Verified" counts in the middle of the text and in any case. An
  // empty value takes the list right below it, but not the field after a blank line. A value still
  // in angle brackets counts as not filled in.
  const Case cases[] = {
      {"Did it.\n\nVerified: none yet", true},
      {"Verified: nonexistent paths were rejected by the build", false},
      {"Verified: n/a", true},
      {"Verified: ---", true},
      {"Verified: I think Nothing Was Verified here", true},
      {"Verified: ran `make test` (412 passed) and opened the page", false},
      {"Did it, no Verified line at all.", true},
      {"**Verification:** not tested on a phone", true},
      {"- Verified: partly, the rest waits", true},
      {"Verified:\n- ran the tests\n- opened the page\n\nNext: more", false},
      {"Verified:\n\nNotes: something", true},
      {"Verified: <the command you ran>", true},
      {"Verified: in part", true},
      {"Verified: only the build", true},
      {"Verified: onlyish works", false},
  };
  for (const auto& c : cases) {
    const std::string text = verified_text(report_with_reply(c.reply));
    EXPECT_EQ(unverified_text(text), c.unverified) << c.reply << "\n  read as: " << text;
  }
  // An indented line continues the value and is joined with a single space; the next field ends
  // it.
  EXPECT_EQ(verified_text(report_with_reply("Verified: ran the tests\n  and the page\nNext: x")),
            "ran the tests and the page");
}

TEST(VerifiedCheck, DoneRowsAreMarkedFromTheirReports) {
  test::TempDir tmp;
  test::write_file(tmp / "Log" / "Reports" / "a.md", report_with_reply("Verified: none"));
  test::write_file(tmp / "Log" / "Reports" / "b.md", report_with_reply("Verified: ran the suite, all green"));
  std::vector<WorkRow> rows;
  for (const char* name : {"a.md", "b.md", "missing.md"}) {
    WorkRow row = new_work_row("Web", std::nullopt, name, core::CardState::done);
    row.last_report = std::string("Log/Reports/") + name;
    rows.push_back(row);
  }
  // This row points at a.md, whose check says "none", yet it must stay unmarked because it is not
  // done.
  WorkRow working = new_work_row("Web", std::nullopt, "w", core::CardState::working);
  working.last_report = "Log/Reports/a.md";
  rows.push_back(working);
  // The rows hold paths relative to the root given here, and the marks are set on the rows
  // themselves.
  check_verified(rows, tmp.path());
  EXPECT_TRUE(rows[0].unverified);
  EXPECT_FALSE(rows[1].unverified);
  EXPECT_FALSE(rows[2].unverified);  // an unreadable report is passed over
  EXPECT_FALSE(rows[3].unverified);
}

TEST(Batches, ALiveBatchShowsOneRowPerItemAndSettlesItemsFromTheirReports) {
  test::TempDir tmp;
  const std::int64_t start = core::unix_now_secs() - 600;
  const fs::path batch = tmp / "Log" / "Reports" / "batch";
  // The file name carries the batch and the item number: what stands before "-item1" becomes the
  // base that ties the items together.
  test::write_file(batch / "20260924-1005-Web-batch-item1.md", "# t\n\nRequest: first thing\n\n## Reply\n\nDone: it works\n");
  // Bold "Not done" is an outcome too, so this report is still returned, only with done unset.
  test::write_file(batch / "20260924-1005-Web-batch-item3.md", "# t\n\nRequest: third thing\n\n## Reply\n\n**Not done:** blocked\n");
  const auto items = batch_item_reports(tmp.path(), start - 1920);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].done);
  EXPECT_FALSE(items[1].done);
  EXPECT_EQ(items[0].base, "20260924-1005-Web-batch");

  // The first text is the batch itself, so item n is found at index n. The pid matches the row's
  // pid below, which links the run to its row.
  const LiveRun run{.started = start, .row = "a batch", .texts = {"a batch", "first thing", "second thing", "third thing"}, .rows = {}, .request = "a batch", .team = std::nullopt, .pid = 4242};
  WorkRow row = new_work_row("Web", std::nullopt, "a batch", core::CardState::working);
  row.pid = 4242;
  row.since = core::utc_stamp(start);
  // One item is finished, and the message names item 2 as the one in hand.
  row.progress = Progress{1, 3, "Working on Item #2 of 3", core::utc_stamp(start + 60)};
  std::vector<WorkRow> rows = {row};
  // One row goes in and two come out: item 1 is done by its report, item 2 is the current one, and
  // item 3 is left out.
  expand_batches(rows, {run}, items);
  ASSERT_EQ(rows.size(), 2u);  // the third item's report says not done
  EXPECT_EQ(rows[0].task, "first thing");
  EXPECT_EQ(rows[0].state, core::CardState::done);
  EXPECT_EQ(rows[0].last_report, std::optional<std::string>("Log/Reports/batch/20260924-1005-Web-batch-item1.md"));
  EXPECT_FALSE(rows[0].progress);
  EXPECT_EQ(rows[1].task, "second thing");
  EXPECT_EQ(rows[1].state, core::CardState::working);
  ASSERT_TRUE(rows[1].batch);
  // While the batch runs its key is built from the pid; the done batch further down uses the base
  // of its report names instead.
  EXPECT_EQ(rows[1].batch->key, "pid-4242");
  EXPECT_EQ(rows[1].batch->n, 2u);
  EXPECT_EQ(rows[1].batch->of, 3u);
  EXPECT_TRUE(rows[1].batch->now);
  EXPECT_FALSE(rows[0].batch->now);

  // The batch's own done row becomes its done items.
  WorkRow done = new_work_row("Web", std::nullopt, "a batch", core::CardState::done);
  done.last_report = "Log/Reports/20260924-1005-Web-batch.md";
  rows = {done};
  // With no live run, only the reports can tell the size. Two reports give "of" as 3, so it
  // follows the highest item number and is not a count of files.
  expand_batches(rows, {}, items);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].task, "first thing");
  EXPECT_EQ(rows[0].batch->key, "20260924-1005-Web-batch");
  EXPECT_EQ(rows[0].batch->of, 3u);
  // The two bytes are a no-break space in UTF-8, which has to be accepted between "item" and the
  // number like a plain one.
  EXPECT_EQ(current_batch_item("item\xC2\xA0#7"), std::optional<std::uint32_t>(7));
  EXPECT_EQ(current_batch_item("no number"), std::nullopt);
}

TEST(MergePending, DoneRowsNearTheBranchStampBecomeMerging) {
  test::TempDir tmp;
  const std::string worktree = (tmp / "wt-fix").string();
  fs::create_directories(worktree);
  // The file holds one value per line, so their order matters: branch second, worktree third,
  // merge base fourth and slug fifth. The sixth line is empty and still has to be there to keep
  // the report path in seventh place.
  test::write_file(tmp / "Log" / ".dispatch-state" / "merge-pending" / "run_Web_20260924-1005-fix",
                   "/src/site\nrun/Web/20260924-1005-fix\n" + worktree + "\nmain\nsite\n\n" +
                       (tmp.path() / "Log/Reports/20260924-1005-Web-fix.md").string() + "\n");
  const auto entries = merge_pending_runs(tmp.path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].slug, "site");
  struct Case {
    const char* report;
    bool merging;
  };
  // The branch is stamped 10:05. Reports from 10:02 to 10:06 belong to it, while 10:01 and 10:07
  // do not, so the window reaches further back than forward.
  for (const Case c : {Case{"20260924-1002-Web-a.md", true}, Case{"20260924-1005-Web-a.md", true},
                       Case{"20260924-1006-Web-a.md", true}, Case{"20260924-1001-Web-a.md", false},
                       Case{"20260924-1007-Web-a.md", false}}) {
    LiveWork work;
    WorkRow done = new_work_row("Web", std::nullopt, "fix", core::CardState::done);
    done.last_report = std::string("Log/Reports/") + c.report;
    work.rows = {done};
    add_merge_pending(work, entries, {}, tmp.path());
    if (c.merging) {
      // A match changes the done row itself; a second row would show the same work twice.
      ASSERT_EQ(work.rows.size(), 1u) << c.report;
      EXPECT_EQ(work.rows[0].state, core::CardState::merging);
      EXPECT_EQ(work.rows[0].merge_branch, std::optional<std::string>("run/Web/20260924-1005-fix"));
      EXPECT_EQ(work.rows[0].merge_worktree, std::optional<std::string>(worktree));
    } else {
      ASSERT_EQ(work.rows.size(), 2u) << c.report;
      // The order of the two rows is left open, so the merging one is picked by its state.
      const WorkRow& own = work.rows[0].state == core::CardState::merging ? work.rows[0] : work.rows[1];
      EXPECT_EQ(own.task, "run branch run/Web/20260924-1005-fix");  // the report is not there to name it
      EXPECT_EQ(own.merge_base, std::optional<std::string>("main"));
    }
  }
  EXPECT_FALSE(branch_stamp("run/Web/fix"));
  // The date part has only seven digits, so it is no stamp.
  EXPECT_FALSE(branch_stamp("run/Web/2026092-1005"));
}

}  // namespace
}  // namespace tamlix::reports
