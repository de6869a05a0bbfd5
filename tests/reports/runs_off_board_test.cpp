#include "reports/runs_off_board.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "core/script_run.hpp"
#include "core/spawn.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;

struct Child {
  test::WaitingChild process{"/usr/bin/cat", {}, {}};
  std::uint32_t pid() const { return static_cast<std::uint32_t>(process.pid()); }
};

// The start of a process as the kit records it.
std::string ps_start(std::uint32_t pid) {
  core::Command command;
  command.program = core::bash_path();
  command.args = {"-c", "LC_ALL=C ps -o lstart= -p " + std::to_string(pid)};
  auto ran = core::run_script_with_timeout(command, "ps", 20);
  EXPECT_TRUE(ran && ran->success);
  return std::string(core::trim_text(ran ? ran->stdout : ""));
}

StatusEvent report_event(std::string team, std::string text, std::int64_t at, std::string report) {
  StatusEvent e;
  e.team = std::move(team);
  e.event = "report";
  e.text = std::move(text);
  e.ts = core::utc_stamp(at);
  e.report = std::move(report);
  return e;
}

TEST(RunQueueFiles, ARecordedPidCountsOnlyWhileItIsTheProcessThatWasRecorded) {
  test::TempDir tmp;
  Child child;
  const fs::path runs = tmp / "Log" / ".dispatch";
  const std::string pid = std::to_string(child.pid());
  test::write_file(runs / ("req-" + pid + ".txt"),
                   pid + "\n" + ps_start(child.pid()) + "\nBRIEF\nfirst item\nsecond item\n");
  test::write_file(runs / ("run-" + pid + ".queue"), pid + "\n" + ps_start(child.pid()) + "\nthe queue row\n");
  auto found = run_queue_files(tmp.path());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, child.pid());
  EXPECT_EQ(found[0].request, "BRIEF");
  EXPECT_EQ(found[0].batch_items, (std::vector<std::string>{"first item", "second item"}));
  EXPECT_EQ(found[0].queue_text, std::optional<std::string>("the queue row"));
  ASSERT_TRUE(found[0].start);
  EXPECT_LE(std::abs(*found[0].start - core::process_stat(child.pid())->started_at), 1);

  // The same pid recorded with an earlier start is another process that used it.
  test::write_file(runs / ("req-" + pid + ".txt"), pid + "\nMon Jan  5 10:00:00 2026\nrequest\n");
  EXPECT_TRUE(run_queue_files(tmp.path()).empty());
  // A record whose first line is not its pid is not read.
  test::write_file(runs / ("req-" + pid + ".txt"), "1\n" + ps_start(child.pid()) + "\nrequest\n");
  EXPECT_TRUE(run_queue_files(tmp.path()).empty());
}

TEST(RunQueueFiles, LockHoldersAndLiveAgentPidFiles) {
  test::TempDir tmp;
  Child agent;
  const fs::path state = tmp / "Log" / ".dispatch-state";
  test::write_file(state / "repo-abc.lock.d" / "pid", " 77\n");
  test::write_file(state / "repo-bad.lock.d" / "pid", "x\n");
  test::write_file(state / "other.lock.d" / "pid", "88\n");
  EXPECT_EQ(repo_lock_holders(tmp.path()), std::vector<std::uint32_t>{77});
  const fs::path runs = tmp / "Log" / ".dispatch";
  test::write_file(runs / "dispatch-500.pid", std::to_string(agent.pid()) + "\n" + ps_start(agent.pid()) + "\n");
  test::write_file(runs / "dispatch-501.pid", std::to_string(agent.pid()) + "\nMon Jan  5 10:00:00 2026\n");
  EXPECT_EQ(live_dispatch_pid_files(tmp.path()), std::vector<std::uint32_t>{500});
}

TEST(RepoLockKey, OnePathWrittenManyWaysHasOneKey) {
  const std::string plain = repo_lock_key("/home/o/site");
  EXPECT_EQ(plain.size(), 12u);
  for (const char* same : {"/home//o/site/", "/home/./o/site", "/home/o/site/.", " /home/o/site"})
    EXPECT_EQ(repo_lock_key(same), plain) << same;
  // printf '%s' / | sha1sum
  EXPECT_EQ(repo_lock_key("/"), "42099b4af021");
}

TEST(SameTaskText, ShortTextsNeverMatch) {
  EXPECT_TRUE(same_task_text("Build the landing page!", "build the LANDING page"));
  EXPECT_TRUE(same_task_text("build the landing page", "build the landing page and deploy it"));
  EXPECT_FALSE(same_task_text("fix it", "fix it"));
  EXPECT_FALSE(same_task_text("build the landing page", "write the weekly digest"));
}

TEST(AddUnstarted, ARunOffTheBoardFinishesAfter121Seconds) {
  Child child;
  const std::int64_t now = core::unix_now_secs();
  for (const std::int64_t age : {120, 121}) {
    LiveWork work;
    work.teams["Web"].state = CardState::idle;
    StatusFile board;
    OffBoardInputs in;
    LiveDispatchRun run;
    run.pid = child.pid();
    run.start = now - age;
    run.request = "build the landing page";
    run.team = "Web";
    in.runs = {run};
    in.lock_holders = {child.pid()};
    add_unstarted(work, board, in, "/nonexistent", now);
    ASSERT_EQ(work.rows.size(), 1u);
    const WorkRow& row = work.rows[0];
    if (age == 120) {
      EXPECT_EQ(row.state, CardState::waiting);  // not yet finishing: it has not started either
      continue;
    }
    EXPECT_EQ(row.state, CardState::finishing);
    EXPECT_TRUE(row.holds_lock);
    EXPECT_FALSE(row.agent_running);
    EXPECT_FALSE(row.busy);
    EXPECT_EQ(row.elapsed_secs, std::optional<std::uint64_t>(121));
    EXPECT_EQ(work.teams.at("Web").state, CardState::finishing);
  }
}

TEST(AddUnstarted, AReportedRunIsLandingForHalfAnHour) {
  Child child;
  const std::int64_t now = core::unix_now_secs();
  for (const std::int64_t age : {1800, 1801}) {
    LiveWork work;
    StatusFile board;
    board.events = {report_event("Web", "build the landing page", now - age, "Log/Reports/x.md")};
    WorkRow done = new_work_row("Web", std::nullopt, "build the landing page", CardState::done);
    done.ended_at = core::utc_stamp(now - age);
    done.last_report = "Log/Reports/x.md";
    work.rows = {done};
    OffBoardInputs in;
    LiveDispatchRun run;
    run.pid = child.pid();
    run.start = now - age - 600;
    run.request = "build the landing page";
    in.runs = {run};
    add_unstarted(work, board, in, "/nonexistent", now);
    ASSERT_EQ(work.rows.size(), 1u) << age;  // the done row became the finishing row
    EXPECT_EQ(work.rows[0].state, CardState::finishing);
    EXPECT_EQ(work.rows[0].busy, age == 1800) << age;
    EXPECT_EQ(work.rows[0].last_report, std::optional<std::string>("Log/Reports/x.md"));
  }
}

TEST(AddUnstarted, WaitingRowsKnowWhatTheyWaitFor) {
  test::TempDir tmp;
  Child waiter, holder;
  const std::int64_t now = core::unix_now_secs();
  const std::string minute = [&] {
    char text[32];
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return std::string(text);
  }();
  const std::string lock = "repo-" + repo_lock_key("/src/site") + ".lock.d";
  test::write_file(tmp / "Log" / ".dispatch-state" / lock / "pid", std::to_string(holder.pid()) + "\n");
  LiveWork work;
  StatusFile board;
  OffBoardInputs in;
  LiveDispatchRun run;
  run.pid = waiter.pid();
  run.start = now;
  run.request = "fix the header";
  run.team = "Web";
  LiveDispatchRun batch;
  batch.pid = holder.pid();
  batch.start = now - 300;
  batch.request = "BRIEF";
  batch.batch_items = {"a", "b", "c"};
  batch.team = "Web";
  in.runs = {run, batch};
  in.dispatch_pids = {holder.pid()};
  in.drain_lines = {minute + " | Web waiting: another floor holds /src/site/ (pid 1)"};
  add_unstarted(work, board, in, tmp.path(), now);
  const auto it = std::find_if(work.rows.begin(), work.rows.end(), [&](const WorkRow& r) { return r.pid == waiter.pid(); });
  ASSERT_NE(it, work.rows.end());
  EXPECT_EQ(it->state, CardState::waiting);
  EXPECT_EQ(it->waiting_on, std::optional<std::string>("/src/site/"));
  EXPECT_EQ(it->behind_pid, std::optional<std::uint32_t>(holder.pid()));
  EXPECT_EQ(it->behind_task, std::optional<std::string>("a batch of 3 requests"));
}

TEST(AddUnstarted, DispatchedQueueRowsWithoutARunAreChecked) {
  const std::int64_t now = core::unix_now_secs();
  LiveWork work;
  work.rows = {new_work_row("Web", std::nullopt, "build the landing page for the shop", CardState::working)};
  StatusFile board;
  board.events = {report_event("Api", "rename the billing endpoints", now - 60, "Log/Reports/r.md")};
  OffBoardInputs in;
  in.dispatched = {
      {"build the landing page for the shop", "Web", std::nullopt, std::nullopt},
      {"rename the billing endpoints", "Api", "billing", core::utc_stamp(now - 600)},
      {"write the weekly digest", std::nullopt, std::nullopt, std::nullopt},
  };
  add_unstarted(work, board, in, "/nonexistent", now);
  ASSERT_EQ(work.rows.size(), 3u);
  std::map<std::string, WorkRow> by_task;
  for (const auto& r : work.rows) by_task[r.task] = r;
  EXPECT_EQ(by_task.at("rename the billing endpoints").note,
            std::optional<std::string>("its report landed, but the queue row was never closed"));
  EXPECT_EQ(by_task.at("rename the billing endpoints").last_report, std::optional<std::string>("Log/Reports/r.md"));
  EXPECT_EQ(by_task.at("rename the billing endpoints").project, std::optional<std::string>("billing"));
  EXPECT_EQ(by_task.at("write the weekly digest").note,
            std::optional<std::string>("the queue says dispatched, but no run of it is alive"));
  EXPECT_EQ(by_task.at("write the weekly digest").state, CardState::checking);
}

}  // namespace
}  // namespace tamlix::reports
