/*
 * Drives the live-work board from the outside and checks what it reports. Most tests run the kit's
 * status script against a temporary HQ, then read the result back through compute_work as rows and
 * per-team entries. The two plain tests go without the script: one writes the files itself and
 * fixes the clock, the other folds hand-made rows into a board in memory. Within a test the steps
 * build on each other, because the HQ folder keeps what earlier steps wrote, so their order
 * matters.
 */
#include "runs/work_board.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/spawn.hpp"
#include "core/state_words.hpp"
#include "core/text.hpp"
#include "reports/batches.hpp"
#include "support/kit_board.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs {
namespace {

namespace fs = std::filesystem;
using reports::Basis;
using core::CardState;
using reports::LiveWork;
using reports::new_work_row;
using reports::TeamWork;
using reports::WorkRow;

// The kit's own board writer against a temporary HQ, read back by the board.
class KitWorkBoard : public testing::Test {
 protected:
  // The scripts have to be in place before the first status_sh call, which hands this folder on to
  // be run from.
  void SetUp() override { test::copy_kit_scripts(scripts); }
  // Tells two failures apart: a script that could not be run at all, and one that ran and failed,
  // whose stderr becomes the message. A failed ASSERT leaves only this helper, so the calling test
  // carries on with its own checks.
  void status_sh(std::vector<std::string> args) {
    auto ran = test::run_status_sh(hq, scripts, args);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(ran->success) << ran->stderr;
  }
  // Copies the team's rows in the board's order. The copies stay valid when a test assigns a new
  // board to the same variable.
  std::vector<WorkRow> rows_of(const LiveWork& work, std::string_view team) {
    std::vector<WorkRow> out;
    for (const auto& r : work.rows)
      if (r.team == team) out.push_back(r);
    return out;
  }

  // The board also reads the program's own runs from the data folder.
  test::IsolatedHome home;
  // Members are initialised in the order they are declared, so home must stay above hq, and hq
  // above scripts.
  fs::path hq = home.tmp.path() / "HQ";
  fs::path scripts = hq / ".viviro" / "scripts";
};

// Follows one run through working, checking and died, with a fresh board read after each change.
TEST_F(KitWorkBoard, AStartedTeamWorksWhileItsProcessLivesAndShowsEndedAfter) {
  // Without arguments cat waits on its input, which gives a live process that ends when the test
  // chooses. The pointer is there so that it can be ended halfway through the test.
  auto child = std::make_unique<test::WaitingChild>("/usr/bin/cat", std::vector<std::string>{},
                                                     std::vector<std::string>{});
  const std::string pid = std::to_string(child->pid());
  // The pid handed over is the child's and not the script's, so whether the team counts as working
  // hangs on a process the test controls.
  status_sh({"team-start", "Web", "build the landing page", "-", pid, "dir=" + hq.string()});
  status_sh({"heartbeat", "Web", pid, "12"});

  LiveWork work = compute_work(hq);
  auto rows = rows_of(work, "Web");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, CardState::working);
  EXPECT_EQ(rows[0].task, "build the landing page");
  EXPECT_EQ(rows[0].pid, static_cast<std::uint32_t>(child->pid()));
  // The 12 sent with the heartbeat comes back as the idle seconds.
  EXPECT_EQ(rows[0].idle_secs, std::optional<std::uint64_t>(12));
  // This has to stop the test when the team is missing, since at() below throws for an unknown
  // key.
  ASSERT_EQ(work.teams.count("Web"), 1u);
  EXPECT_TRUE(work.teams.at("Web").working);
  EXPECT_EQ(work.teams.at("Web").basis, Basis::pid);
  EXPECT_EQ(work.teams.at("Web").state, CardState::working);

  // The process ends without a word to the board: the next board checks it.
  child.reset();
  // Nothing was written since the last read and only the process is gone, so the move from working
  // to checking comes from looking at the pid. A read alone does not file the run as died.
  work = compute_work(hq);
  rows = rows_of(work, "Web");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, CardState::checking);
  EXPECT_FALSE(work.teams.at("Web").working);

  // The kit's prune files it as died, with its own DRAIN.md line as the reason.
  status_sh({"prune"});
  work = compute_work(hq);
  rows = rows_of(work, "Web");
  // Still one row: the died entry takes the place of the live one instead of standing beside it.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, CardState::died);
  EXPECT_EQ(rows[0].task, "build the landing page");
  EXPECT_EQ(rows[0].died_how, std::optional<std::string>("event"));
  // Checked with ASSERT because the next line dereferences the optional, which is undefined when
  // it is empty.
  ASSERT_TRUE(rows[0].died_reason);
  EXPECT_TRUE(rows[0].died_reason->starts_with("DISPATCH DIED (pid " + pid)) << *rows[0].died_reason;
  EXPECT_EQ(work.teams.at("Web").state, CardState::died);
}

// The child stays alive until the test ends, so done can only come from the team-end call and not
// from a vanished process.
TEST_F(KitWorkBoard, ARunThatReportedIsDoneAndCheckedForVerification) {
  auto child = std::make_unique<test::WaitingChild>("/usr/bin/cat", std::vector<std::string>{},
                                                     std::vector<std::string>{});
  const std::string pid = std::to_string(child->pid());
  status_sh({"team-start", "Web", "fix the header", "-", pid, "dir=" + hq.string()});
  // The report is on disk before team-end names it. Its "Verified: none yet" line goes with the
  // unverified flag expected below.
  test::write_file(hq / "Log" / "Reports" / "20260924-1005-Web-fix-the-header.md",
                   "# Web team — 2026-09-24 10:05\n\n## Brief\n\nRequest: fix the header\n\n## Reply\n\nFixed it.\n\n"
                   "Verified: none yet\n\n---\nSession: n/a | Model: m | Cost: $0 | Engine: e | Task: t\n");
  // The report path is given relative to HQ, and last_report is expected back in that same form.
  status_sh({"team-end", "Web", "fix the header", "-", "Log/Reports/20260924-1005-Web-fix-the-header.md", pid});
  const LiveWork work = compute_work(hq);
  const auto rows = rows_of(work, "Web");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, CardState::done);
  EXPECT_TRUE(rows[0].unverified);
  EXPECT_EQ(rows[0].last_report, std::optional<std::string>("Log/Reports/20260924-1005-Web-fix-the-header.md"));
}

// The board keeps its last read of the queue between polls; each step
// changes the queue or the board and the next read shows the change.
TEST_F(KitWorkBoard, EachPollShowsTheQueueAndBoardAsTheyAreNow) {
  status_sh({"heartbeat", "Web", "1", "0"});
  const fs::path queue = hq / "QUEUE.md";
  // Puts the status in exactly as given, so a caller can pad it with spaces to keep the line's
  // length unchanged.
  const auto row = [](std::string_view text, std::string_view status) {
    return fmt::format("- [ ] {}  <!-- status:{} added:2026-09-24T10:00:00Z kind:request team:Api -->\n", text, status);
  };
  // One call is one poll. The pairs are sorted so that the comparisons do not depend on the order
  // of the rows, and a missing note counts as an empty one.
  const auto checking = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const WorkRow& r : compute_work(hq).rows)
      if (r.state == CardState::checking) out.emplace_back(r.task, r.note.value_or(""));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string none = "the queue says dispatched, but no run of it is alive";
  // An hour back, so that a file given this time does not look freshly written.
  const std::int64_t old = core::unix_now_secs() - 3600;

  // An old queue file, read twice: the second read is the kept one.
  test::write_file(queue, row("rename the billing endpoints", "dispatched") + row("write the weekly digest", "dispatched"));
  // Must follow the write, which sets the time to now.
  test::set_mtime(queue, old);
  const std::vector<std::pair<std::string, std::string>> both = {{"rename the billing endpoints", none},
                                                                 {"write the weekly digest", none}};
  EXPECT_EQ(checking(), both);
  EXPECT_EQ(checking(), both);

  // The board's done row for one of them stands for it on the kept queue.
  status_sh({"team-end", "Api", "rename the billing endpoints", "-", "Log/Reports/r.md", "1"});
  // Only the board changed here and the queue file was not touched, so the rename item has to drop
  // out even if the queue is not read again.
  const std::vector<std::pair<std::string, std::string>> digest = {{"write the weekly digest", none}};
  EXPECT_EQ(checking(), digest);

  // A queue just written, then written again to the same size within the
  // same change time: the second is read, not the first.
  test::write_file(queue, row("rename the billing endpoints", "dispatched") + row("write the weekly digest", "done      "));
  // Both items are accounted for: the rename by the board's done row from the step before, the
  // digest by its own status in the queue.
  EXPECT_EQ(checking(), (std::vector<std::pair<std::string, std::string>>{}));
  const fs::file_time_type written = fs::last_write_time(queue);
  // "done" plus six spaces is ten characters, as long as "dispatched", so the size is the same as
  // before. With the old time put back on the next line, neither size nor modification time shows
  // that the content changed.
  test::write_file(queue, row("rename the billing endpoints", "dispatched") + row("write the weekly digest", "dispatched"));
  fs::last_write_time(queue, written);
  EXPECT_EQ(checking(), digest);

  // A kept queue of three, then the middle row replaced by one of the same
  // length, then removed: each read shows the file as it is.
  const auto three = [&](std::string_view middle) {
    // The outer rows stay the same in every version, so text wrongly kept from an earlier read
    // would show up in the middle. An empty middle leaves two rows.
    return row("tidy the nightly backup log", "dispatched") + std::string(middle) +
           row("write the weekly digest", "dispatched");
  };
  test::write_file(queue, three(row("move the price table to the footer", "dispatched")));
  // The three versions get their own times, a minute apart and all still far in the past.
  test::set_mtime(queue, old + 60);
  // Sorted the same way as checking() sorts, so the middle row may land anywhere in the list.
  const auto with = [&](std::string middle) {
    std::vector<std::pair<std::string, std::string>> out = {
        {"tidy the nightly backup log", none}, {"write the weekly digest", none}, {std::move(middle), none}};
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(checking(), with("move the price table to the footer"));
  // Both middle texts are 34 characters long, so the file keeps its size and the rows after the
  // middle keep their offsets.
  test::write_file(queue, three(row("test the search box on tiny phones", "dispatched")));
  test::set_mtime(queue, old + 120);
  EXPECT_EQ(checking(), with("test the search box on tiny phones"));
  test::write_file(queue, three(""));
  test::set_mtime(queue, old + 180);
  EXPECT_EQ(checking(), (std::vector<std::pair<std::string, std::string>>{{"tidy the nightly backup log", none},
                                                                         {"write the weekly digest", none}}));
}

TEST(WorkBoard, WithoutAStatusFileOnlyTheProgramsOwnRunsShow) {
  test::IsolatedHome home;
  const fs::path hq = home.tmp / "HQ";
  // The waiting line is expected to add no row: the count below stays at one.
  test::write_file(hq / "Log" / "DRAIN.md", "2026-09-24 10:05 | Web waiting: another floor holds /x (pid 1)\n");
  test::write_file(hq / "Log" / ".disk-full", "2026-09-24T10:05:00Z 1G free\n");
  // The run is given the test's own pid, which is certain to be alive while the board looks. It
  // starts 100 seconds before the time passed to compute_work_at.
  test::write_file(home.data / "drain" / "r1" / "meta.json",
                   core::json::dump_compact(core::json::Json{{"id", "r1"},
                                                             {"pid", ::getpid()},
                                                             {"started", 1'790'000'000},
                                                             {"hq_root", hq.string()},
                                                             {"text", "answer the owner"},
                                                             {"model", "viviro"}}));
  const LiveWork work = compute_work_at(hq, 1'790'000'100);
  ASSERT_EQ(work.rows.size(), 1u);
  EXPECT_EQ(work.rows[0].task, "answer the owner");
  EXPECT_EQ(work.checked_at, core::utc_stamp(1'790'000'100));
  ASSERT_TRUE(work.disk_full);
  EXPECT_EQ(work.disk_full->free, std::optional<std::string>("1G"));
  // The run's record names no team, and it is counted under HQ.
  EXPECT_TRUE(work.teams.at("HQ").working);
  EXPECT_EQ(work.teams.at("HQ").basis, Basis::pid);

  // The run above names another hq_root, so it must not show for this folder. The exact text also
  // fixes that an unset disk_full is left out instead of written as null.
  const LiveWork empty = compute_work_at(home.tmp / "nowhere", 1'790'000'100);
  const std::string json = core::json::write_compact(empty).value();
  EXPECT_EQ(json, R"({"teams":{},"projects":{},"rows":[],"checked_at":")" + core::utc_stamp(1'790'000'100) + R"("})");
}

// Rows from run records may turn a stalled team into a working one, but a finished run must not
// turn a working team into a done one.
TEST(WorkBoard, RunRecordRowsLowerButNeverRaiseTheirTeamsState) {
  LiveWork work;
  TeamWork& web = work.teams["Web"];
  web.working = true;
  web.basis = Basis::fresh;
  web.task = "kept";
  web.state = CardState::stalled;
  WorkRow working = new_work_row("Web", std::nullopt, "a run", CardState::working);
  WorkRow done = new_work_row("Web", std::nullopt, "b run", CardState::done);
  // The done row comes first, so the working one has to count whatever its place in the list. Only
  // the state changes; basis and task stay as the team had them.
  fold_run_record_rows(work, {done, working});
  EXPECT_EQ(work.teams.at("Web").state, CardState::working);
  EXPECT_EQ(work.teams.at("Web").basis, Basis::fresh);
  EXPECT_EQ(work.teams.at("Web").task, "kept");
  fold_run_record_rows(work, {done});
  EXPECT_EQ(work.teams.at("Web").state, CardState::working);
  // Each fold appends its rows: two from the first call and one from the second.
  EXPECT_EQ(work.rows.size(), 3u);
}

}  // namespace
}  // namespace tamlix::runs
