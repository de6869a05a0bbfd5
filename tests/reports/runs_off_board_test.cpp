/*
 * Each test builds a LiveWork, a StatusFile and an OffBoardInputs by hand, passes them to
 * add_unstarted, and checks the rows left in work.rows. Runs, tickets, floor lines and queue rows
 * go in through the inputs, report and dispatch events through the board, and rows already shown
 * through the work itself. The call changes the work in place: it can turn an existing row into
 * another state, add rows and reorder them. The clock is passed in as now, so ages are exact and
 * limits can be tested one second on either side.
 */
#include "reports/runs_off_board.hpp"
#include "reports/work_row.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "core/spawn.hpp"
#include "core/text.hpp"
#include "reports/team_processes.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;

// The time is given in unix seconds and stored as a UTC stamp. The report field is optional and is
// set here even for an empty string, so an event that must have no report needs a reset()
// afterwards.
core::StatusEvent report_event(std::string team, std::string text, std::int64_t at, std::string report) {
  core::StatusEvent e;
  e.team = std::move(team);
  e.event = "report";
  e.text = std::move(text);
  e.ts = core::utc_stamp(at);
  e.report = std::move(report);
  return e;
}

// The limit lies between the two ages: at 120 seconds the run still waits, at 121 it is finishing.
// Work, board and inputs are rebuilt on each pass, so the second age does not see the first one's
// row.
TEST(AddUnstarted, ARunOffTheBoardFinishesAfter121Seconds) {
  Child child;
  const std::int64_t now = core::unix_now_secs();
  for (const std::int64_t age : {120, 121}) {
    LiveWork work;
    // The card starts out idle so that the last check of the pass can show that the call updates
    // the team's card as well as adding a row.
    work.teams["Web"].state = core::CardState::idle;
    StatusFile board;
    OffBoardInputs in;
    in.runs = {LiveRun{.started = now - age, .row = "build the landing page", .texts = {}, .rows = {}, .request = "build the landing page", .team = "Web", .pid = child.pid()}};
    // The lock is tied to the run by pid alone: the same number stands in the run and among the
    // lock holders, and holds_lock follows from it.
    in.lock_holders = {child.pid()};
    add_unstarted(work, board, in, "/nonexistent", now);
    ASSERT_EQ(work.rows.size(), 1u);
    const WorkRow& row = work.rows[0];
    if (age == 120) {
      EXPECT_EQ(row.state, core::CardState::waiting);  // not yet finishing: it has not started either
      continue;
    }
    EXPECT_EQ(row.state, core::CardState::finishing);
    EXPECT_TRUE(row.holds_lock);
    EXPECT_FALSE(row.agent_running);
    EXPECT_FALSE(row.busy);
    // Elapsed time is now minus started, here now - (now - 121) = 121. It can be compared exactly
    // because the call uses the given now.
    EXPECT_EQ(row.elapsed_secs, std::optional<std::uint64_t>(121));
    EXPECT_EQ(work.teams.at("Web").state, core::CardState::finishing);
  }
}

// The row stays finishing at both ages; what changes is busy, true up to 1800 seconds after the
// report and false from 1801.
TEST(AddUnstarted, AReportedRunIsLandingForHalfAnHour) {
  Child child;
  const std::int64_t now = core::unix_now_secs();
  for (const std::int64_t age : {1800, 1801}) {
    LiveWork work;
    StatusFile board;
    board.events = {report_event("Web", "build the landing page", now - age, "Log/Reports/x.md")};
    // The done row carries the same stamp and report path as the event. The run names no team, so
    // it is tied to this row without one.
    WorkRow done = new_work_row("Web", std::nullopt, "build the landing page", core::CardState::done);
    done.ended_at = core::utc_stamp(now - age);
    done.last_report = "Log/Reports/x.md";
    work.rows = {done};
    OffBoardInputs in;
    // The run starts 600 seconds before the report, so the report falls within its life: with age
    // 1800 it began 2400 seconds ago and reported 1800 seconds ago.
    in.runs = {LiveRun{.started = now - age - 600, .row = "build the landing page", .texts = {}, .rows = {}, .request = "build the landing page", .team = std::nullopt, .pid = child.pid()}};
    add_unstarted(work, board, in, "/nonexistent", now);
    ASSERT_EQ(work.rows.size(), 1u) << age;  // the done row became the finishing row
    EXPECT_EQ(work.rows[0].state, core::CardState::finishing);
    EXPECT_EQ(work.rows[0].busy, age == 1800) << age;
    EXPECT_EQ(work.rows[0].last_report, std::optional<std::string>("Log/Reports/x.md"));
  }
}

// Two sources are joined here: the floor line tells which folder the waiter wants, and the pid
// file in that folder's lock tells who is ahead of it.
TEST(AddUnstarted, WaitingRowsKnowWhatTheyWaitFor) {
  test::TempDir tmp;
  Child waiter, holder;
  const std::int64_t now = core::unix_now_secs();
  // Floor lines carry local time cut to the minute, unlike the UTC stamps of events. At 10:05:42
  // the line says 10:05, which is 42 seconds before the run's start, and it must still count as
  // this run's wait.
  const std::string minute = [&] {
    char text[32];
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return std::string(text);
  }();
  // The key is made from the path without a trailing slash, while the floor line writes it with
  // one. waiting_on keeps the line's spelling.
  const std::string lock = "repo-" + repo_lock_key("/src/site") + ".lock.d";
  test::write_file(tmp / "Log" / ".dispatch-state" / lock / "pid", std::to_string(holder.pid()) + "\n");
  LiveWork work;
  StatusFile board;
  OffBoardInputs in;
  const LiveRun run{.started = now, .row = "fix the header", .texts = {}, .rows = {}, .request = "fix the header", .team = "Web", .pid = waiter.pid()};
  // Four texts count as three requests, because the leading BRIEF is not a request itself; hence
  // "a batch of 3 requests" below.
  const LiveRun batch{.started = now - 300, .row = "BRIEF", .texts = {"BRIEF", "a", "b", "c"}, .rows = {}, .request = "BRIEF", .team = "Web", .pid = holder.pid()};
  in.runs = {run, batch};
  in.dispatch_pids = {holder.pid()};
  // The pid 1 in this line is not the one expected in behind_pid, which must be the holder's.
  in.floor_waits = drain_floor_line({minute + " | Web waiting: another floor holds /src/site/ (pid 1)"}, std::nullopt);
  add_unstarted(work, board, in, tmp.path(), now);
  // The row is looked up by pid because the batch is among the runs too, and this test sets no
  // order between rows.
  const auto it = std::find_if(work.rows.begin(), work.rows.end(), [&](const WorkRow& r) { return r.pid == waiter.pid(); });
  ASSERT_NE(it, work.rows.end());
  EXPECT_EQ(it->state, core::CardState::waiting);
  EXPECT_EQ(it->waiting_on, std::optional<std::string>("/src/site/"));
  EXPECT_EQ(it->behind_pid, std::optional<std::uint32_t>(holder.pid()));
  EXPECT_EQ(it->behind_task, std::optional<std::string>("a batch of 3 requests"));
}

// The run knows no team, so "Api" can only come from the ticket, which shares its pid and text.
// The spoken form gives the place but leaves out the length of the line.
TEST(AddUnstarted, AWaitTicketGivesTheRepoAndThePlaceInLine) {
  test::TempDir tmp;
  const std::int64_t now = core::unix_now_secs();
  LiveWork work;
  StatusFile board;
  OffBoardInputs in;
  in.runs = {LiveRun{.started = now - 30, .row = "rename the billing endpoints", .texts = {"rename the billing endpoints"}, .rows = {}, .request = "rename the billing endpoints", .team = std::nullopt, .pid = 4242}};
  // The fields are set by position; the last two are the place in line and the line's length, so
  // swapping them would read as third of two.
  in.tickets = {WaitTicket{now - 30, "/src/api", "Api", "rename the billing endpoints", 4242, 2, 3}};
  add_unstarted(work, board, in, tmp.path(), now);
  ASSERT_EQ(work.rows.size(), 1u);
  const WorkRow& row = work.rows[0];
  EXPECT_EQ(row.state, core::CardState::waiting);
  EXPECT_EQ(row.team, "Api");
  EXPECT_EQ(row.waiting_on, std::optional<std::string>("/src/api"));
  EXPECT_EQ(row.place_in_line, std::optional<std::uint32_t>(2));
  EXPECT_EQ(row.line_len, std::optional<std::uint32_t>(3));
  EXPECT_EQ(state_words(row), std::optional<std::string>("waiting on api, number 2 in line"));
}

// Three queue rows meet three situations: one is covered by the working row and adds nothing, one
// has a report, one has neither. One old row plus two checked ones gives the three expected.
TEST(AddUnstarted, DispatchedQueueRowsWithoutARunAreChecked) {
  const std::int64_t now = core::unix_now_secs();
  LiveWork work;
  work.rows = {new_work_row("Web", std::nullopt, "build the landing page for the shop", core::CardState::working)};
  StatusFile board;
  // This report came 60 seconds ago and its queue row was added 600 seconds ago, so it is late
  // enough to answer that row.
  board.events = {report_event("Api", "rename the billing endpoints", now - 60, "Log/Reports/r.md")};
  OffBoardInputs in;
  in.dispatched = dispatched_queue({
      {"build the landing page for the shop", "Web", std::nullopt, std::nullopt},
      {"rename the billing endpoints", "Api", "billing", core::utc_stamp(now - 600)},
      {"write the weekly digest", std::nullopt, std::nullopt, std::nullopt},
  });
  add_unstarted(work, board, in, "/nonexistent", now);
  ASSERT_EQ(work.rows.size(), 3u);
  // Keyed by task so the checks don't depend on row order; at() throws if a row is absent, which
  // fails the test.
  std::map<std::string, WorkRow> by_task;
  for (const auto& r : work.rows) by_task[r.task] = r;
  EXPECT_EQ(by_task.at("rename the billing endpoints").note,
            std::optional<std::string>("its report landed, but the queue row was never closed"));
  EXPECT_EQ(by_task.at("rename the billing endpoints").last_report, std::optional<std::string>("Log/Reports/r.md"));
  EXPECT_EQ(by_task.at("rename the billing endpoints").project, std::optional<std::string>("billing"));
  EXPECT_EQ(by_task.at("write the weekly digest").note,
            std::optional<std::string>("the queue says dispatched, but no run of it is alive"));
  EXPECT_EQ(by_task.at("write the weekly digest").state, core::CardState::checking);
}

// Working rows come first, then checking rows from oldest to newest with undated ones last, then
// done rows, even one that ended five seconds ago.
TEST(AddUnstarted, CheckedQueueRowsTakeTheBoardsOrderAmongTheOtherRows) {
  const std::int64_t now = core::unix_now_secs();
  LiveWork work;
  work.rows = {new_work_row("Web", std::nullopt, "an ended run", core::CardState::done),
               new_work_row("Web", std::nullopt, "a running one", core::CardState::working),
               new_work_row("Api", std::nullopt, "an old check", core::CardState::checking)};
  work.rows[0].ended_at = core::utc_stamp(now - 5);
  // At 300 seconds old, this row must land between the queue row from 900 seconds ago and those
  // from 60, so old and new checking rows are sorted together.
  work.rows[2].since = core::utc_stamp(now - 300);
  StatusFile board;
  OffBoardInputs in;
  // Four rows share the late stamp on purpose: with equal times only team, project and text can
  // decide their order.
  const std::string early = core::utc_stamp(now - 900), late = core::utc_stamp(now - 60);
  // Out of order in the queue: by time, then team, project (none first) and text on the board.
  in.dispatched = dispatched_queue({
      {"fix the header on mobile", "Web", "site", late},
      {"tidy the sitemap", "Api", "site", late},
      {"write the weekly digest", std::nullopt, std::nullopt, std::nullopt},
      {"check the nightly backup", "Api", std::nullopt, late},
      {"move the price table", "Api", "site", early},
      {"add the export to CSV", "Api", "site", late},
  });
  add_unstarted(work, board, in, "/nonexistent", now);
  std::vector<std::string> tasks;
  for (const WorkRow& r : work.rows) tasks.push_back(r.task);
  EXPECT_EQ(tasks, (std::vector<std::string>{"a running one", "move the price table", "an old check",
                                             "check the nightly backup", "add the export to CSV", "tidy the sitemap",
                                             "fix the header on mobile", "write the weekly digest", "an ended run"}));
}

// The board asks again every few seconds over a queue that has not changed;
// what its rows come to must follow everything else they are matched with.
TEST(AddUnstarted, AnUnchangedQueueFollowsTheReportsRowsAndRunsItIsMatchedWith) {
  const std::int64_t now = core::unix_now_secs();
  const std::string billing = "rename the billing endpoints", digest = "write the weekly digest";
  // Built once and handed to every case below, so anything kept along with the queue is carried
  // from one case to the next.
  const auto queue = dispatched_queue({
      {billing, "Api", std::nullopt, core::utc_stamp(now - 600)},
      {digest, "Web", std::nullopt, core::utc_stamp(now - 600)},
  });
  const std::string none = "the queue says dispatched, but no run of it is alive";
  const std::string landed = "its report landed, but the queue row was never closed";
  const std::string run_alive = "its run (pid 4242) is alive but has no session on the status board";
  LiveRun run;
  run.row = billing;
  run.texts = {billing};
  run.pid = 4242;
  // The helper makes a report event, so the kind is changed and the report cleared to leave a
  // plain dispatch.
  core::StatusEvent dispatch = report_event("Api", billing, now - 30, "");
  dispatch.event = "dispatch";
  dispatch.report.reset();
  struct Case {
    const char* what;
    std::vector<core::StatusEvent> events;
    std::vector<WorkRow> rows;
    std::vector<LiveRun> runs;
    std::map<std::string, std::string> notes;  // task: note, of the checked rows
  };
  // The last case repeats the first after reports, rows and runs have been matched with the same
  // queue, so a result left over from an earlier case would show up there.
  const std::vector<Case> cases = {
      {"nothing else", {}, {}, {}, {{billing, none}, {digest, none}}},
      {"a report landed", {report_event("Api", billing, now - 60, "Log/Reports/r.md")}, {}, {}, {{billing, landed}, {digest, none}}},
      {"a board row of other work", {}, {new_work_row("Web", std::nullopt, "tidy the sitemap", core::CardState::working)}, {},
       {{billing, none}, {digest, none}}},
      {"a board row stands for one", {}, {new_work_row("Web", std::nullopt, digest, core::CardState::working)}, {}, {{billing, none}}},
      {"a run without a session", {dispatch}, {}, {run}, {{billing, run_alive}, {digest, none}}},
      {"nothing else again", {}, {}, {}, {{billing, none}, {digest, none}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveWork work;
    work.rows = c.rows;
    StatusFile board;
    board.events = c.events;
    OffBoardInputs in;
    in.runs = c.runs;
    in.dispatched = queue;
    add_unstarted(work, board, in, "/nonexistent", now);
    std::map<std::string, std::string> notes;
    // Only checked rows are collected, so a queue row that a board row stands for must be absent
    // from the map, as the digest is in the fourth case.
    for (const WorkRow& r : work.rows)
      if (r.state == core::CardState::checking) notes[r.task] = r.note.value_or("");
    EXPECT_EQ(notes, c.notes);
  }
}

}  // namespace
}  // namespace tamlix::reports
