/*
 * Tests the finished work board from end to end and the phrases it shows. The first group runs the
 * kit's status.sh in a temporary HQ and reads the result back with compute_work, which checks that
 * the script's writing and the board's reading agree through a run's whole life. The next ones
 * call compute_work_at with a fixed clock and a made-up source of run records, and fold such rows
 * into a team. The last group maps row fields to their words.
 */
#include "reports/work_board.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/spawn.hpp"
#include "core/state_words.hpp"
#include "core/text.hpp"
#include "reports/batches.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;

// The kit's own board writer against a temporary HQ, read back by the board.
class KitWorkBoard : public testing::Test {
 protected:
  // The scripts are copied into the temporary HQ, so status.sh and what lies beside it run from
  // there and the kit's own folder is only read.
  void SetUp() override {
    fs::create_directories(scripts);
    for (const auto& entry : fs::directory_iterator(fs::path(::tamlix::test::source_dir()) / "kit" / "scripts"))
      fs::copy_file(entry.path(), scripts / entry.path().filename());
  }
  // Returns void because the fatal ASSERT macros need it. Such a failure leaves this helper but
  // not the calling test, which goes on to its own checks.
  void status_sh(std::vector<std::string> args) {
    core::Command command;
    command.program = core::bash_path();
    // Bash gets the script's path first; the caller's words follow as the script's own arguments.
    command.args = {(scripts / "status.sh").string()};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.folder = hq;
    // The board's reading must not hang on how full this machine's disk is.
    command.env_set = {{"HQ_MIN_FREE_GB", "0"}};
    auto ran = core::run_script_with_timeout(command, "status.sh", 60);
    // Two separate failures: the script could not be run to its end, or it ran and reported an
    // error, in which case its stderr is shown.
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(ran->success) << ran->stderr;
  }
  std::vector<WorkRow> rows_of(const LiveWork& work, std::string_view team) {
    std::vector<WorkRow> out;
    for (const auto& r : work.rows)
      if (r.team == team) out.push_back(r);
    return out;
  }

  // Has to stay the first member: the home variable and both paths are initialised from it, in the
  // order of declaration.
  test::TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  fs::path hq = tmp.path() / "HQ";
  fs::path scripts = hq / ".viviro" / "scripts";
};

TEST_F(KitWorkBoard, AStartedTeamWorksWhileItsProcessLivesAndShowsEndedAfter) {
  // Held by pointer so that the test can end the process halfway through with reset.
  auto child = std::make_unique<test::WaitingChild>("/usr/bin/cat", std::vector<std::string>{},
                                                     std::vector<std::string>{});
  const std::string pid = std::to_string(child->pid());
  status_sh({"team-start", "Web", "build the landing page", "-", pid, "dir=" + hq.string()});
  // The last argument is the quiet time of the run, which comes back below as idle_secs.
  status_sh({"heartbeat", "Web", pid, "12"});

  LiveWork work = compute_work(hq);
  auto rows = rows_of(work, "Web");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, CardState::working);
  EXPECT_EQ(rows[0].task, "build the landing page");
  EXPECT_EQ(rows[0].pid, static_cast<std::uint32_t>(child->pid()));
  EXPECT_EQ(rows[0].idle_secs, std::optional<std::uint64_t>(12));
  ASSERT_EQ(work.teams.count("Web"), 1u);
  EXPECT_TRUE(work.teams.at("Web").working);
  EXPECT_EQ(work.teams.at("Web").basis, Basis::pid);
  EXPECT_EQ(work.teams.at("Web").state, CardState::working);

  // The process ends without a word to the board: the next board checks it.
  child.reset();
  // The file has not changed since the last reading and still lists the session. The missing
  // process alone turns the row from working to checking.
  work = compute_work(hq);
  rows = rows_of(work, "Web");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, CardState::checking);
  EXPECT_FALSE(work.teams.at("Web").working);

  // The kit's prune files it as died, with its own DRAIN.md line as the reason.
  status_sh({"prune"});
  work = compute_work(hq);
  rows = rows_of(work, "Web");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, CardState::died);
  EXPECT_EQ(rows[0].task, "build the landing page");
  EXPECT_EQ(rows[0].died_how, std::optional<std::string>("event"));
  ASSERT_TRUE(rows[0].died_reason);
  // Only the start is compared, up to the pid, because the rest of the line can depend on the
  // machine.
  EXPECT_TRUE(rows[0].died_reason->starts_with("DISPATCH DIED (pid " + pid)) << *rows[0].died_reason;
  EXPECT_EQ(work.teams.at("Web").state, CardState::died);
}

TEST_F(KitWorkBoard, ARunThatReportedIsDoneAndCheckedForVerification) {
  // This process runs until the test ends, so the done state below comes from team-end and not
  // from a process that went away.
  auto child = std::make_unique<test::WaitingChild>("/usr/bin/cat", std::vector<std::string>{},
                                                     std::vector<std::string>{});
  const std::string pid = std::to_string(child->pid());
  status_sh({"team-start", "Web", "fix the header", "-", pid, "dir=" + hq.string()});
  // Written before team-end names it. Its Verified line says that nothing was checked yet, and the
  // row is expected to carry that as unverified.
  test::write_file(hq / "Log" / "Reports" / "20260924-1005-Web-fix-the-header.md",
                   "# Web team — 2026-09-24 10:05\n\n## Brief\n\nRequest: fix the header\n\n## Reply\n\nFixed it.\n\n"
                   "Verified: none yet\n\n---\nSession: n/a | Model: m | Cost: $0 | Engine: e | Task: t\n");
  status_sh({"team-end", "Web", "fix the header", "-", "Log/Reports/20260924-1005-Web-fix-the-header.md", pid});
  const LiveWork work = compute_work(hq);
  const auto rows = rows_of(work, "Web");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, CardState::done);
  EXPECT_TRUE(rows[0].unverified);
  EXPECT_EQ(rows[0].last_report, std::optional<std::string>("Log/Reports/20260924-1005-Web-fix-the-header.md"));
}

TEST(WorkBoard, WithoutAStatusFileOnlyTheProgramsOwnRunsShow) {
  test::TempDir tmp;
  // A waiting line for Web with no status file to go with it: it must not bring up a row for that
  // team.
  test::write_file(tmp / "Log" / "DRAIN.md", "2026-09-24 10:05 | Web waiting: another floor holds /x (pid 1)\n");
  test::write_file(tmp / "Log" / ".disk-full", "2026-09-24T10:05:00Z 1G free\n");
  BoardSources sources;
  // Stands in for the program's own run records, so the one expected row can have come from
  // nowhere else.
  sources.run_record_rows = [](const fs::path&, std::int64_t) {
    WorkRow row = new_work_row("HQ", std::nullopt, "answer the owner", CardState::working);
    row.since = core::utc_stamp(1'790'000'000);
    return std::vector<WorkRow>{row};
  };
  const LiveWork work = compute_work_at(tmp.path(), 1'790'000'100, sources);
  ASSERT_EQ(work.rows.size(), 1u);
  EXPECT_EQ(work.rows[0].task, "answer the owner");
  EXPECT_EQ(work.checked_at, core::utc_stamp(1'790'000'100));
  // The marker is read even though the status file is missing.
  ASSERT_TRUE(work.disk_full);
  EXPECT_EQ(work.disk_full->free, std::optional<std::string>("1G"));
  // No status entry exists for HQ; its summary is made from the run record row, which counts as
  // backed by a process.
  EXPECT_TRUE(work.teams.at("HQ").working);
  EXPECT_EQ(work.teams.at("HQ").basis, Basis::pid);

  // A folder that does not exist and no sources: the board is empty but still stamped with the
  // clock.
  const LiveWork empty = compute_work_at(tmp.path() / "nowhere", 1'790'000'100);
  const std::string json = core::json::write_compact(empty).value();
  // Unset optionals are left out of the JSON, so there is no key for the disk marker, while the
  // empty maps and the row list are written.
  EXPECT_EQ(json, R"({"teams":{},"projects":{},"rows":[],"checked_at":")" + core::utc_stamp(1'790'000'100) + R"("})");
}

TEST(WorkBoard, RunRecordRowsLowerButNeverRaiseTheirTeamsState) {
  LiveWork work;
  TeamWork& web = work.teams["Web"];
  web.working = true;
  web.basis = Basis::fresh;
  web.task = "kept";
  // Starts at a state that a working run should replace, so the fold has something to change.
  web.state = CardState::stalled;
  WorkRow working = new_work_row("Web", std::nullopt, "a run", CardState::working);
  WorkRow done = new_work_row("Web", std::nullopt, "b run", CardState::done);
  // The done row comes first and the working one second, yet both are kept; the team takes the
  // livelier state and keeps its own basis and task.
  fold_run_record_rows(work, {done, working});
  EXPECT_EQ(work.teams.at("Web").state, CardState::working);
  EXPECT_EQ(work.teams.at("Web").basis, Basis::fresh);
  EXPECT_EQ(work.teams.at("Web").task, "kept");
  // A second fold with just the finished run must not pull the team down to done. Its row is added
  // again, which makes three in all.
  fold_run_record_rows(work, {done});
  EXPECT_EQ(work.teams.at("Web").state, CardState::working);
  EXPECT_EQ(work.rows.size(), 3u);
}

TEST(StateWords, EveryPhraseOfTheBoard) {
  // The minimal row of a state; each block below sets the few fields that its phrase depends on.
  const auto row = [](CardState state) { return new_work_row("Web", std::nullopt, "t", state); };
  struct Case {
    WorkRow row;
    std::optional<std::string> want;
  };
  std::vector<Case> cases;
  cases.push_back({row(CardState::stalled), "stalled"});
  {
    // 3660 seconds is one hour and one minute; without idle_secs the phrase is the bare word, as
    // in the case above.
    WorkRow r = row(CardState::stalled);
    r.idle_secs = 3660;
    cases.push_back({r, "stalled for 1 h 1 min"});
  }
  {
    // One row is changed step by step and copied into the list each time, so every case inherits
    // what the earlier ones set. Moving a case changes the phrases after it.
    WorkRow r = row(CardState::waiting);
    r.waiting_on = "/src/site/";
    r.place_in_line = 2;
    // Set from the start but absent from the first two phrases: the cap is named only once there
    // is neither a repo to wait on nor a place in line.
    r.slot_cap = 6;
    cases.push_back({r, "waiting on site, number 2 in line"});
    r.place_in_line.reset();
    r.behind_stalled = true;
    cases.push_back({r, "waiting on site, behind a stalled run"});
    r.waiting_on.reset();
    r.behind_stalled = false;
    cases.push_back({r, "waiting for a free run slot (6 running)"});
    // The slot cap is still 6 here, so this shows that a place in line is named before the cap.
    r.place_in_line = 3;
    cases.push_back({r, "waiting to start, number 3 in line"});
  }
  cases.push_back({row(CardState::waiting), "waiting to start"});
  {
    // Three things choose the phrase: busy gives the "working:" form, ended_at tells a run that
    // reported from one that just left the board, and the agent or the lock says what is still
    // going on.
    WorkRow r = row(CardState::finishing);
    r.busy = true;
    r.agent_running = true;
    cases.push_back({r, "working: its agent still running, off the status board"});
    r.ended_at = "2026-09-24T10:05:00Z";
    cases.push_back({r, "working: reported, its agent resumed to finish"});
    r.agent_running = false;
    r.holds_lock = true;
    cases.push_back({r, "working: landing its work, holding its repo"});
    r.holds_lock = false;
    cases.push_back({r, "working: landing its work"});
    r.busy = false;
    cases.push_back({r, "finished, wrapping up"});
    r.holds_lock = true;
    cases.push_back({r, "finished, wrapping up, still holding its repo"});
    // With busy off and no end stamp, the run did not report, so the wording changes from finished
    // to off the status board.
    r.ended_at.reset();
    cases.push_back({r, "off the status board, still holding its repo"});
    // The lock is still held from the earlier step, so a running agent is named before a held
    // repo.
    r.agent_running = true;
    cases.push_back({r, "off the status board, its agent still running"});
  }
  cases.push_back({row(CardState::merging), "finished, waiting to merge"});
  cases.push_back({row(CardState::held), "disk full - held, will run when there is room"});
  // These states have no extra phrase, so the answer is empty and not a word such as "working".
  for (const CardState s : {CardState::working, CardState::paused, CardState::checking, CardState::died,
                            CardState::done, CardState::idle})
    cases.push_back({row(s), std::nullopt});
  // The state is printed as a number because a scoped enum has no stream output of its own.
  for (const auto& c : cases) EXPECT_EQ(state_words(c.row), c.want) << static_cast<int>(c.row.state);
}

TEST(StateWords, DurationsAndRepoNames) {
  // Parts are rounded down: 3599 seconds is 59 minutes, and 7325 is 2 hours, 2 minutes and 5
  // seconds, of which the seconds are dropped. A negative span reads like a very short one.
  const std::pair<std::int64_t, const char*> durations[] = {
      {59, "under a minute"}, {-5, "under a minute"}, {60, "1 min"},       {3599, "59 min"},
      {3600, "1 h"},          {3660, "1 h 1 min"},    {7325, "2 h 2 min"},
  };
  for (const auto& [secs, want] : durations) EXPECT_EQ(core::human_duration(secs), want) << secs;
  // A trailing slash must not leave an empty name, and the bare root, which has no last part,
  // stays as it is.
  EXPECT_EQ(core::repo_short_name("/home/o/site/"), "site");
  EXPECT_EQ(core::repo_short_name("site"), "site");
  EXPECT_EQ(core::repo_short_name("/"), "/");
}

}  // namespace
}  // namespace tamlix::reports
