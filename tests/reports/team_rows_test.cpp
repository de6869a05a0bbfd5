/*
 * Tests how the status file turns into the rows and team summaries of the work board. Most cases
 * fill a StatusFile with sessions and events, pass it to team_rows with the board's clock, the
 * waiting and death lines of the drain log and an optional disk-full marker, and check each row's
 * state, times and reasons. The rest cover the helpers around it: matching project signals to
 * runs, reading local minutes, cutting the log's tail and reading the marker file. Stamps are
 * counted back from the shared kNow, and event lists run newest first, as in the file.
 */
#include "reports/team_rows.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "core/spawn.hpp"
#include "core/text.hpp"
#include "reports/team_processes.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;

// The board's clock: a whole minute a little after the real one, so that the
// test's own child processes started before it.
const std::int64_t kNow = (core::unix_now_secs() / 60) * 60 + 120;

// A larger argument is an earlier time: at(0) is the board's now, and at(-60) lies a minute ahead
// of it.
std::string at(std::int64_t secs_before_now) { return core::utc_stamp(kNow - secs_before_now); }

// The report and project stay unset unless given, so a test can show which event a row took them
// from.
core::StatusEvent event(std::string team, std::string kind, std::string text, std::string ts,
                  std::optional<std::string> report = std::nullopt, std::optional<std::string> project = std::nullopt) {
  core::StatusEvent e;
  e.team = std::move(team);
  e.event = std::move(kind);
  e.text = std::move(text);
  e.ts = std::move(ts);
  e.report = std::move(report);
  e.project = std::move(project);
  return e;
}

// The origin is fixed to dispatch; the hook test overwrites it on its copy.
LiveSession dispatch_session(std::uint32_t pid, std::string seen, std::string since, std::string task) {
  LiveSession s;
  s.pid = pid;
  s.seen = std::move(seen);
  s.since = std::move(since);
  s.task = std::move(task);
  s.origin = "dispatch";
  return s;
}

// The live map is engaged but empty, so the team is not treated as a legacy one and "running"
// alone gives it no row. Tests add their sessions to the map afterwards.
TeamStatus live_team(std::string heartbeat = "") {
  TeamStatus t;
  t.state = "running";
  t.heartbeat = std::move(heartbeat);
  t.live.emplace();
  return t;
}

// Keeps the board's own order, so a test may check how rows of one team are sorted.
std::vector<WorkRow> rows_of(const LiveWork& w, std::string_view team) {
  std::vector<WorkRow> out;
  for (const auto& r : w.rows)
    if (r.team == team) out.push_back(r);
  return out;
}

TEST(TeamRows, ALiveDispatchPausesAfter181QuietSecondsAndTakesItsWaitingReason) {
  Child child;
  // The run started at 10:05:40; the board's own clock is now.
  const std::int64_t start = kNow - 14 * 60 - 20;
  struct Case {
    std::int64_t quiet;
    core::CardState want;
  };
  // The two cases sit on either side of the limit: a heartbeat 180 seconds old is still working,
  // 181 is paused.
  for (const Case c : {Case{180, core::CardState::working}, Case{181, core::CardState::paused}}) {
    StatusFile board;
    // Only the heartbeat ages. The session's own stamp is kNow in both cases, so its process
    // passes the pid check and the quiet time alone decides the state.
    TeamStatus web = live_team(at(c.quiet));
    web.live->emplace(std::to_string(child.pid()),
                      dispatch_session(child.pid(), core::utc_stamp(kNow), core::utc_stamp(start), "build the site"));
    board.teams["Web"] = web;
    // With a start at 10:05:40, a line of 10:05 reads as 40 seconds before the run but must still
    // count, since the log has no seconds. The line of 10:04 belongs to an earlier time, and the
    // newest one to another team.
    const std::vector<DrainFloorWait> waiting = {
        {"Web", "another floor holds /src/site (pid 7)", (start / 60) * 60},  // the same minute
        {"Web", "too early", (start / 60) * 60 - 60},
        {"Api", "another team", kNow - 10},
    };
    const LiveWork work = team_rows(board, kNow, waiting, {}, std::nullopt);
    ASSERT_EQ(work.rows.size(), 1u);
    const WorkRow& row = work.rows.front();
    EXPECT_EQ(row.state, c.want) << c.quiet;
    EXPECT_EQ(row.heartbeat_age_secs, std::optional<std::uint64_t>(c.quiet));
    // The row starts at the session's since stamp, not at the start of the child process, which is
    // much later here.
    EXPECT_EQ(row.since, core::utc_stamp(start));
    EXPECT_EQ(row.pid, child.pid());
    if (c.want == core::CardState::paused)
      EXPECT_EQ(row.paused_reason, std::optional<std::string>("another floor holds /src/site (pid 7)"));
    else
      EXPECT_FALSE(row.paused_reason);
    EXPECT_EQ(work.teams.at("Web").state, c.want);
    // A paused run still has a live process, so its team goes on counting as working.
    EXPECT_TRUE(work.teams.at("Web").working);
  }
}

TEST(TeamRows, AWaitingLineOlderThanAnHourIsNoReason) {
  Child child;
  StatusFile board;
  // 4000 quiet seconds make the run paused, the state in which a reason would show.
  TeamStatus web = live_team(at(4000));
  web.live->emplace("1", dispatch_session(child.pid(), core::utc_stamp(kNow), at(5000), "build"));
  board.teams["Web"] = web;
  // The line is of the right team and falls inside the run, which began 5000 seconds ago. Its age
  // of 3601 seconds is the one thing that rules it out.
  const LiveWork work = team_rows(board, kNow, {{"Web", "old", kNow - 3601}}, {}, std::nullopt);
  ASSERT_EQ(work.rows.size(), 1u);
  EXPECT_EQ(work.rows[0].state, core::CardState::paused);
  EXPECT_FALSE(work.rows[0].paused_reason);
}

TEST(TeamRows, HookSessionsBesideADispatchGetNoRow) {
  Child dispatch, hook;
  StatusFile board;
  TeamStatus web = live_team(at(10));
  web.live->emplace("1", dispatch_session(dispatch.pid(), dispatch.seen(), at(100), "build"));
  // Built like a dispatch, with a running process and a task of its own, so that the origin set on
  // the next line is what keeps it off the board.
  LiveSession h = dispatch_session(hook.pid(), hook.seen(), at(50), "a hook's task");
  h.origin = "hook";
  web.live->emplace("2", h);
  board.teams["Web"] = web;
  const LiveWork work = team_rows(board, kNow, {}, {}, std::nullopt);
  ASSERT_EQ(work.rows.size(), 1u);
  EXPECT_EQ(work.rows[0].task, "build");
}

TEST(TeamRows, ADispatchWhoseProcessIsGoneIsCheckedExceptForHQ) {
  for (const std::string team : {"Web", "HQ"}) {
    StatusFile board;
    // The fresh heartbeat does not bring the run back; it only gives the row its age of 30
    // seconds.
    TeamStatus t = live_team(at(30));
    // A session with no pid lives on fresh stamps; this one's pid is gone.
    t.live->emplace("1", dispatch_session(dead_pid(), at(600), at(600), "ship it"));
    board.teams[team] = t;
    const LiveWork work = team_rows(board, kNow, {}, {}, std::nullopt);
    // The same session under HQ yields no row at all, so there is nothing more to check for it.
    if (team == "HQ") {
      EXPECT_TRUE(work.rows.empty());
      continue;
    }
    ASSERT_EQ(work.rows.size(), 1u);
    EXPECT_EQ(work.rows[0].state, core::CardState::checking);
    EXPECT_EQ(work.rows[0].heartbeat_age_secs, std::optional<std::uint64_t>(30));
  }
}

TEST(TeamRows, ReportsShowAsDoneForHalfAnHourAndUpToAMinuteAhead) {
  struct Case {
    std::int64_t before;  // negative: in the future
    bool shown;
  };
  // Both edges are inclusive. A report 1800 seconds old shows and 1801 does not; one stamped 60
  // seconds ahead shows and 61 does not.
  for (const Case c : {Case{1800, true}, Case{1801, false}, Case{-60, true}, Case{-61, false}}) {
    StatusFile board;
    // No session and no heartbeat, so the row can come from the events alone.
    board.teams["Web"] = live_team();
    board.events = {event("Web", "report", "build the site", at(c.before), "Log/Reports/x.md"),
                    event("Web", "dispatch", "build the site", at(c.before + 300), std::nullopt, "site")};
    const LiveWork work = team_rows(board, kNow, {}, {}, std::nullopt);
    const auto rows = rows_of(work, "Web");
    if (!c.shown) {
      EXPECT_TRUE(rows.empty()) << c.before;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << c.before;
    EXPECT_EQ(rows[0].state, core::CardState::done);
    // The report event names no project; the row takes it from the dispatch event with the same
    // task.
    EXPECT_EQ(rows[0].project, std::optional<std::string>("site"));
    // The dispatch is always 300 seconds before the report, also when the report lies ahead of the
    // clock: at -60 the dispatch is at 240 and the run still lasted 300.
    EXPECT_EQ(rows[0].elapsed_secs, std::optional<std::uint64_t>(300));
    EXPECT_EQ(rows[0].last_report, std::optional<std::string>("Log/Reports/x.md"));
    EXPECT_EQ(work.teams.at("Web").state, core::CardState::done);
  }
}

TEST(TeamRows, TwoReportsOfOnePathGiveOneRow) {
  StatusFile board;
  board.teams["Web"] = live_team(at(0));
  // Newest first, as the file has them.
  board.events = {
      event("Web", "report", "same task", at(100), " Log/Reports/a.md "),
      event("Web", "report", "same task", at(200), "Log/Reports/a.md"),
      event("Web", "dispatch", "same task", at(300)),
  };
  // The two paths differ only in the blanks around the first one, so they have to be trimmed
  // before they are compared.
  const auto rows = rows_of(team_rows(board, kNow, {}, {}, std::nullopt), "Web");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, core::CardState::done);
  // The newer of the two reports gives the end of the run. The single dispatch is used up by it
  // and does not return as a vanished run.
  EXPECT_EQ(rows[0].ended_at, at(100));
  EXPECT_EQ(rows[0].last_report, std::optional<std::string>("Log/Reports/a.md"));
}

TEST(TeamRows, TheLaterReportPairsWithTheLaterDispatchAndTheEarlierOneVanished) {
  StatusFile board;
  board.teams["Web"] = live_team(at(0));
  board.events = {
      event("Web", "report", "same task", at(100), "Log/Reports/b.md"),
      event("Web", "dispatch", "same task", at(300)),
      event("Web", "dispatch", "same task", at(900)),
  };
  // Pairing goes from the newest backwards: the report at 100 takes the dispatch at 300, which
  // leaves the one at 900 without an end. Pairing by task text alone could give the report to the
  // wrong run.
  const auto rows = rows_of(team_rows(board, kNow, {}, {}, std::nullopt), "Web");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].state, core::CardState::died);  // died sorts before done
  EXPECT_EQ(rows[0].died_how, std::optional<std::string>("vanished"));
  EXPECT_EQ(rows[0].since, at(900));
  EXPECT_EQ(rows[0].ended_at, at(900));  // a newer dispatch exists: it ended by its own time
  EXPECT_EQ(rows[1].state, core::CardState::done);
  EXPECT_EQ(rows[1].since, at(300));
}

TEST(TeamRows, EndedRunsSayWhyTheyEnded) {
  // Shared by the case table below; the board's sentence is compared word for word, so a change of
  // wording has to be made here too.
  const std::string vanished_words = "its process is gone and it never reached team-end: no report, no died event";
  struct Case {
    const char* name;
    std::vector<core::StatusEvent> events;
    std::vector<DrainDeath> died;
    // Whether the board gets a disk-full marker, which turns a lost run from died into held.
    bool disk;
    core::CardState state;
    std::string task;
    std::string how;
    std::string reason;
    // Set when a log line was matched to the run, since that is where these cases get a pid from.
    std::optional<std::uint32_t> pid;
  };
  // A death line belongs to a died event when they are at most 120 seconds apart: the event is at
  // 60, so a line at 180 gives its words and pid, and one at 181 falls back to the stock sentence.
  // The task is what follows "died without a report: " in the event's text. A line that is itself
  // flagged disk-full makes the run held even without the marker.
  const Case cases[] = {
      {"died event, no log line",
       {event("Web", "died", "died without a report: fix the bug", at(60)), event("Web", "dispatch", "fix the bug", at(600))},
       {}, false, core::CardState::died, "fix the bug", "event", "its process was gone and it never wrote a report", {}},
      {"died event, log line 120 s away",
       {event("Web", "died", "died without a report: fix the bug", at(60))},
       {{"Web", "fix the bug", "DISPATCH DIED (pid 42 gone, no report)", 42, kNow - 180, false}}, false,
       core::CardState::died, "fix the bug", "event", "DISPATCH DIED (pid 42 gone, no report)", 42},
      {"died event, log line 121 s away",
       {event("Web", "died", "died without a report: fix the bug", at(60))},
       {{"Web", "fix the bug", "DISPATCH DIED (pid 42 gone, no report)", 42, kNow - 181, false}}, false,
       core::CardState::died, "fix the bug", "event", "its process was gone and it never wrote a report", {}},
      {"died event, disk-full log line",
       {event("Web", "died", "died without a report: fix the bug", at(60))},
       {{"Web", "fix the bug", "DISPATCH DIED (pid 42 gone, no report, DISK FULL: 1G free, held not failed)", 42,
         kNow - 60, true}},
       false, core::CardState::held, "fix the bug", "event",
       "DISPATCH DIED (pid 42 gone, no report, DISK FULL: 1G free, held not failed)", 42},
      {"empty report path with the disk marker",
       {event("Web", "report", "fix the bug", at(60), "")}, {}, true, core::CardState::held, "fix the bug", "interrupted",
       "it ended without a report while the disk was full (Log/.disk-full); HQ holds its work until there is room", {}},
      {"empty report path",
       {event("Web", "report", "fix the bug", at(60))}, {}, false, core::CardState::died, "fix the bug", "interrupted",
       "it was interrupted before it wrote a report (dispatch.sh's exit trap closed it)", {}},
      {"dispatch that left the board", {event("Web", "dispatch", "fix the bug", at(600))}, {}, false, core::CardState::died,
       "fix the bug", "vanished", vanished_words, {}},
      {"dispatch that left the board while the disk is full", {event("Web", "dispatch", "fix the bug", at(600))}, {},
       true, core::CardState::held, "fix the bug", "vanished",
       "its process is gone with no report while the disk is full (Log/.disk-full); HQ holds its work until there is room",
       {}},
  };
  for (const auto& c : cases) {
    StatusFile board;
    // A live map without sessions: the dispatch events in the table have no process on the board
    // to answer for them.
    board.teams["Web"] = live_team(at(120));
    board.events = c.events;
    const LiveWork work =
        team_rows(board, kNow, {}, c.died, c.disk ? std::optional<DiskFull>(DiskFull{}) : std::nullopt);
    const auto rows = rows_of(work, "Web");
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].state, c.state) << c.name;
    EXPECT_EQ(rows[0].task, c.task) << c.name;
    EXPECT_EQ(rows[0].died_how, std::optional<std::string>(c.how)) << c.name;
    EXPECT_EQ(rows[0].died_reason, std::optional<std::string>(c.reason)) << c.name;
    EXPECT_EQ(rows[0].pid, c.pid) << c.name;
    // The team has this one row, so its summary must show the same state, held included.
    EXPECT_EQ(work.teams.at("Web").state, c.state) << c.name;
  }
}

TEST(TeamRows, AVanishedRunEndsAtTheHeartbeatAndNotWhileItsSessionIsOnTheBoard) {
  Child child;
  StatusFile board;
  board.teams["Web"] = live_team(at(120));
  board.events = {event("Web", "dispatch", "fix the bug", at(600))};
  LiveWork work = team_rows(board, kNow, {}, {}, std::nullopt);
  ASSERT_EQ(work.rows.size(), 1u);
  // The heartbeat is the last sign of life, so the run ends there. From the dispatch at 600 to the
  // heartbeat at 120 makes the 480 seconds below.
  EXPECT_EQ(work.rows[0].ended_at, at(120));
  EXPECT_EQ(work.rows[0].elapsed_secs, std::optional<std::uint64_t>(480));

  // The session has the task and the start of the dispatch event, so the two are one run: one
  // working row and no vanished one beside it.
  board.teams["Web"].live->emplace("1", dispatch_session(child.pid(), child.seen(), at(600), "fix the bug"));
  work = team_rows(board, kNow, {}, {}, std::nullopt);
  ASSERT_EQ(work.rows.size(), 1u);
  EXPECT_EQ(work.rows[0].state, core::CardState::working);
}

TEST(TeamRows, LegacyTeamsAndSummaries) {
  StatusFile board;
  TeamStatus legacy;
  legacy.state = "running";
  legacy.task = "paint the fence";
  legacy.since = at(300);
  legacy.heartbeat = at(10);
  board.teams["Old"] = legacy;
  // The copy differs from Old in its task alone, so the missing row below is due to this
  // placeholder text, blanks around it included.
  legacy.task = " BRIEF ";
  board.teams["Blank"] = legacy;
  board.teams["Idle"] = TeamStatus{};
  const LiveWork work = team_rows(board, kNow, {}, {}, std::nullopt);
  // Three teams give one row: Blank has no usable task and Idle has no work.
  ASSERT_EQ(work.rows.size(), 1u);
  EXPECT_EQ(work.rows[0].task, "paint the fence");
  EXPECT_EQ(work.rows[0].heartbeat_age_secs, std::optional<std::uint64_t>(10));
  EXPECT_EQ(work.teams.at("Old").state, core::CardState::working);
  EXPECT_EQ(work.teams.at("Blank").state, core::CardState::working);  // working by its liveness, with no row
  EXPECT_EQ(work.teams.at("Idle").state, core::CardState::idle);
  EXPECT_EQ(work.checked_at, core::utc_stamp(kNow));
}

TEST(TeamRows, ProgressGoesToTheRunItFallsInto) {
  Child child;
  StatusFile board;
  TeamStatus web = live_team(at(5));
  web.live->emplace("1", dispatch_session(child.pid(), child.seen(), at(100), "build"));
  // The progress stamp, 50 seconds ago, falls after the start of "build" at 100. The earlier run
  // lasted from 700 to 400, so it must not get the progress though it is the same team's.
  web.progress = Progress{1, 3, "item 1", at(50)};
  board.teams["Web"] = web;
  board.events = {event("Web", "report", "earlier", at(400), "Log/Reports/e.md"),
                  event("Web", "dispatch", "earlier", at(700))};
  const LiveWork work = team_rows(board, kNow, {}, {}, std::nullopt);
  ASSERT_EQ(work.rows.size(), 2u);
  for (const auto& row : work.rows) EXPECT_EQ(row.progress.has_value(), row.task == "build") << row.task;
}

TEST(AttributeProjects, ASignalInsideExactlyOneRunNamesItsProject) {
  // Three runs: a is open from 600 seconds ago, b is closed from 3000 to 2000, and the HQ run
  // covers the same time as a.
  std::vector<WorkRow> rows;
  WorkRow a = new_work_row("Web", std::nullopt, "a", core::CardState::working);
  a.since = at(600);
  WorkRow b = new_work_row("Api", std::nullopt, "b", core::CardState::done);
  b.since = at(3000);
  b.ended_at = at(2000);
  WorkRow hq = new_work_row("HQ", std::nullopt, "c", core::CardState::working);
  hq.since = at(600);
  rows = {a, b, hq};
  std::map<std::string, TeamWork> teams;
  std::map<std::string, ProjectWork> projects;
  // The signal for site falls inside both a and the HQ run, yet it names a, so HQ runs do not
  // compete for it. The one for both comes 30 seconds after b ended and still counts as inside,
  // which gives b two candidates and therefore no project.
  attribute_projects(rows, {{"site", kNow - 100}, {"api", kNow - 2500}, {"both", kNow - 2000 + 30}}, teams, projects, kNow);
  EXPECT_EQ(rows[0].project, std::optional<std::string>("site"));
  EXPECT_EQ(rows[1].project, std::nullopt);  // claimed by two signals
  EXPECT_EQ(rows[2].project, std::nullopt);
  // The maps start out empty; the match adds the entries for the team and the project itself.
  EXPECT_EQ(teams["Web"].projects, std::vector<std::string>{"site"});
  EXPECT_EQ(projects["site"].teams, std::vector<std::string>{"Web"});
  EXPECT_TRUE(projects["site"].working);
  // Uses count because operator[] would insert the very entry that must be missing.
  EXPECT_EQ(projects.count("api"), 0u);
}

TEST(DrainLines, LocalMinutesTakeTheOffsetOfTheirOwnDate) {
  // Berlin: +2 h in summer, +1 h in winter.
  std::optional<std::int64_t> summer, winter;
  {
    // Setting TZ is not enough by itself: tzset makes the C library read it again. It is called
    // once more after the block, when the old value is back, so that later tests do not run on
    // Berlin time.
    test::ScopedEnv tz("TZ", "Europe/Berlin");
    ::tzset();
    summer = parse_local_minute("2026-07-01 12:00", std::nullopt);
    winter = parse_local_minute("2026-01-01 12:00", std::nullopt);
  }
  ::tzset();
  ASSERT_TRUE(summer && winter);
  // Noon minus the summer offset of two hours is 10:00 UTC, and minus the winter offset of one
  // hour 11:00. One offset used for both dates would fail one of the two checks.
  EXPECT_EQ(*summer, core::days_from_civil(2026, 7, 1) * 86400 + 10 * 3600);
  EXPECT_EQ(*winter, core::days_from_civil(2026, 1, 1) * 86400 + 11 * 3600);
  // In turn: a month out of range, hour 24, a T in place of the blank, seconds too many and a
  // month with one digit.
  for (const char* bad : {"2026-13-01 12:00", "2026-01-01 24:00", "2026-01-01T12:00", "2026-01-01 12:00:00", "2026-1-01 12:00"})
    EXPECT_FALSE(parse_local_minute(bad, std::nullopt)) << bad;
}

TEST(DrainLines, TheTailIsCutAtALineFeed) {
  test::TempDir tmp;
  const fs::path drain = tmp / "Log" / "DRAIN.md";
  // Replaces the whole log on each call, so the cases do not build on each other.
  const auto lines_for = [&](const std::string& text) {
    test::write_file(drain, text);
    return drain_tail_lines(tmp.path());
  };
  const std::string line(99, 'x');  // 100 bytes with its line feed
  std::string exact;
  while (exact.size() + 100 <= 65536) exact += line + "\n";
  // 655 lines of 100 bytes make 65500, which leaves 36 bytes: 35 letters and a line feed. The file
  // then fills the 65536 byte window exactly and its first line is whole.
  exact = std::string(65536 - exact.size() - 1, 'a') + "\n" + exact;
  ASSERT_EQ(exact.size(), 65536u);
  auto got = lines_for(exact);
  EXPECT_EQ(got.front(), std::string(65536 - 655 * 100 - 1, 'a'));
  // One more byte in front pushes the window's start into the first line. The 35 letters would
  // still fit, but they are now the rest of a longer line, so the whole of it is dropped.
  got = lines_for("b" + exact);  // 65537 bytes: the first line is cut
  EXPECT_EQ(got.front(), line);
  // 70000 bytes without a line feed hold no line that is known to be whole, so nothing is
  // returned.
  EXPECT_TRUE(lines_for(std::string(70000, 'z')).empty());
  fs::remove(drain);
  // A missing log gives an empty list, the same as one without a whole line.
  EXPECT_TRUE(drain_tail_lines(tmp.path()).empty());
}

TEST(DiskFullMarker, ReadsItsStampAndTheSpaceLeft) {
  test::TempDir tmp;
  // No file means no marker, and that is how the board tells that the disk has room.
  EXPECT_FALSE(disk_full_marker(tmp.path()));
  // The stamp and the space are the first two words of the first line; the second line is there to
  // be ignored.
  test::write_file(tmp / "Log" / ".disk-full", "2026-09-24T10:05:00Z 12G free\nmore\n");
  auto marker = disk_full_marker(tmp.path());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->since, std::optional<std::string>("2026-09-24T10:05:00Z"));
  EXPECT_EQ(marker->free, std::optional<std::string>("12G"));
  // The words no longer parse, but the file still exists, and that alone means the disk is full.
  // The two details stay unset.
  test::write_file(tmp / "Log" / ".disk-full", "soon low free\n");
  marker = disk_full_marker(tmp.path());
  ASSERT_TRUE(marker);
  EXPECT_FALSE(marker->since);
  EXPECT_FALSE(marker->free);
}

}  // namespace
}  // namespace tamlix::reports
