/*
 * Tests how a team is judged live from its recorded pids, seen stamps and heartbeat. The first
 * cases check a single pid against its start time and a list of stamps against a 900 second
 * window. The others build a TeamStatus, hand it to team_liveness with a clock and a list of
 * dispatch family pids, and read back the work verdict, its basis and the sessions found alive.
 * Real child processes play the running sessions, so a Child has to stay in scope until the last
 * check that needs its pid alive.
 */
#include "reports/team_liveness.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "core/spawn.hpp"
#include "core/text.hpp"
#include "reports/team_processes.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

// The cast matches the unsigned pid that LiveSession stores. This process is the parent of each
// Child, which lets it play the dispatch in the family test below.
std::uint32_t this_pid() { return static_cast<std::uint32_t>(::getpid()); }

// A pid that named a process a moment ago and names none now.
LiveSession session(std::uint32_t pid, std::string seen, std::string origin, std::string project = "",
                    std::string task = "") {
  // The stalled flag and the since stamp keep their defaults; a test that needs them sets them on
  // the returned value. A pid of 0 means that no process was recorded.
  LiveSession s;
  s.pid = pid;
  s.seen = std::move(seen);
  s.origin = std::move(origin);
  s.project = std::move(project);
  s.task = std::move(task);
  return s;
}

TEST(PidAlive, TheRecordedProcessMustHaveStartedByItsSeenStamp) {
  Child child;
  const auto stat = core::process_stat(child.pid());
  ASSERT_TRUE(stat);
  // The rows are offsets from the real start time, so the one second edge holds whenever the test
  // runs.
  const std::int64_t started = stat->started_at;
  struct Case {
    std::uint32_t pid;
    bool check;
    std::int64_t seen;
    PidLife want;
  };
  // Made once, before the table, so that both rows for an ended process probe the same pid.
  const std::uint32_t dead = dead_pid();
  // With check false the seen stamp is not compared: a stamp 100 seconds before the start still
  // gives alive, while an ended process stays gone. The last row is the largest 32-bit value,
  // which turns into -1 as a signed pid; kill reads that as every process, so the row pins that it
  // does not pass for a live one.
  const Case cases[] = {
      {child.pid(), true, started, PidLife::alive},
      {child.pid(), true, started - 1, PidLife::alive},  // started one second after seen: the same process
      {child.pid(), true, started - 2, PidLife::gone},   // two seconds after: a reused pid
      {child.pid(), false, started - 100, PidLife::alive},
      {dead, true, started, PidLife::gone},
      {dead, false, 0, PidLife::gone},
      {0, true, started, PidLife::no_pid},
      {4'294'967'295u, false, 0, PidLife::gone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pid_alive(c.pid, c.check, c.seen), c.want) << c.pid << " check " << c.check << " seen " << c.seen;
}

TEST(StampsFresh, TheNewestParsableStampCounts) {
  // stamps_fresh takes its clock as an argument, so a fixed time makes the edges exact.
  const std::int64_t now = 1'790'000'000;
  // Both sides of the window: 900 seconds old still counts as fresh, 901 does not.
  const std::string at900 = core::utc_stamp(now - 900), at901 = core::utc_stamp(now - 901);
  const std::string future = core::utc_stamp(now + 3'600), old = core::utc_stamp(now - 5'000);
  EXPECT_TRUE(stamps_fresh({at900}, now));
  EXPECT_FALSE(stamps_fresh({at901}, now));
  EXPECT_TRUE(stamps_fresh({future}, now));
  // The unreadable entry is skipped and does not spoil the list, and the 5000 second old stamp
  // does not outweigh the newer one.
  EXPECT_TRUE(stamps_fresh({old, "garbage", at900}, now));
  EXPECT_FALSE(stamps_fresh({old, "", at901}, now));
  // The second entry lacks the T, the seconds and the Z of a UTC stamp, so the list holds nothing
  // parsable, and that counts as not fresh.
  EXPECT_FALSE(stamps_fresh({"", "2026-09-24 10:05"}, now));
}

TEST(TeamLiveness, SessionsWithoutAPidLiveOnFreshStamps) {
  const std::int64_t now = core::unix_now_secs();
  TeamStatus team;
  team.state = "running";
  // An engaged live map marks a team that records its sessions. Left unset, the team would be
  // judged by the legacy rules tested at the end.
  team.live.emplace();
  (*team.live)["hook"] = session(0, core::utc_stamp(now - 900), "dispatch", "site", "polish");
  auto live = team_liveness(team, now, {});
  EXPECT_TRUE(live.work.working);
  EXPECT_EQ(live.work.basis, Basis::fresh);
  EXPECT_EQ(live.work.projects, std::vector<std::string>{"site"});
  EXPECT_EQ(live.work.task, "polish");
  EXPECT_EQ(dispatch_session_alive((*team.live)["hook"], "", now), SessionLife::by_freshness);

  (*team.live)["hook"].seen = core::utc_stamp(now - 901);
  // Only the session's stamp has moved, by one second, so the state word "running" alone does not
  // keep a team working.
  live = team_liveness(team, now, {});
  EXPECT_FALSE(live.work.working);
  EXPECT_EQ(live.work.basis, Basis::none);
  EXPECT_EQ(dispatch_session_alive((*team.live)["hook"], "", now), SessionLife::gone);
  // The team's heartbeat keeps it alive.
  team.heartbeat = core::utc_stamp(now - 10);
  EXPECT_TRUE(team_liveness(team, now, {}).work.working);
}

TEST(TeamLiveness, AStalledRunIsAliveButNotWorking) {
  Child child;
  const std::int64_t now = core::unix_now_secs();
  TeamStatus team;
  // The agent is running with a stamp of this very second, yet it must come out false below,
  // because the team's one session is stalled.
  team.agents["dev"] = AgentStatus{"running", core::utc_stamp(now)};
  team.live.emplace();
  LiveSession s = session(child.pid(), core::utc_stamp(now), "dispatch", "site", "polish");
  s.stalled = true;
  (*team.live)[std::to_string(child.pid())] = s;
  const auto live = team_liveness(team, now, {});
  EXPECT_FALSE(live.work.working);
  EXPECT_EQ(live.work.basis, Basis::none);
  EXPECT_EQ(live.work.agents.at("dev"), false);
  // The stalled session is left out of the work verdict but still listed as alive, so callers can
  // tell a stuck run from one that has ended.
  ASSERT_EQ(live.alive.size(), 1u);
  EXPECT_EQ(live.alive.front()->pid, child.pid());
}

TEST(TeamLiveness, HookProjectsCountOnlyAwayFromALiveDispatch) {
  Child dispatch, hook;
  const std::int64_t now = core::unix_now_secs();
  const std::string seen = core::utc_stamp(now);
  TeamStatus team;
  // This stamp is far outside the 900 second window, while qa gets a fresh one but is idle.
  // Together they show that the agent's state decides here, not its own stamp.
  team.agents["dev"] = AgentStatus{"running", core::utc_stamp(now - 5'000)};
  team.agents["qa"] = AgentStatus{"idle", seen};
  team.live.emplace();
  (*team.live)[std::to_string(dispatch.pid())] = session(dispatch.pid(), seen, "dispatch", "site", "");
  (*team.live)[std::to_string(hook.pid())] = session(hook.pid(), seen, "hook", "shop", "");
  auto live = team_liveness(team, now, {});
  EXPECT_TRUE(live.work.working);
  EXPECT_EQ(live.work.basis, Basis::pid);
  EXPECT_EQ(live.work.projects, std::vector<std::string>{"site"});
  // An agent of a team with live sessions needs no fresh stamp of its own.
  EXPECT_EQ(live.work.agents, (std::map<std::string, bool>{{"dev", true}, {"qa", false}}));

  // Without the dispatch, the hook's own project shows.
  team.live->erase(std::to_string(dispatch.pid()));
  // The verdict is computed from the map as it stands, so erasing the entry is enough; the
  // dispatch process itself still runs.
  live = team_liveness(team, now, {});
  EXPECT_EQ(live.work.projects, std::vector<std::string>{"shop"});
  // ...unless its process belongs to another team's dispatch.
  live = team_liveness(team, now, {hook.pid()});
  // Passing the hook's pid as family hides its project but not its life: the team still counts as
  // working.
  EXPECT_TRUE(live.work.projects.empty());
  EXPECT_TRUE(live.work.working);
}

TEST(TeamLiveness, AHookUnderAnotherTeamsDispatchIsOfItsFamily) {
  Child hook;  // this test process is its parent
  const std::int64_t now = core::unix_now_secs();
  const std::string seen = core::utc_stamp(now);
  StatusFile board;
  board.teams["Ops"].live.emplace();
  (*board.teams["Ops"].live)[std::to_string(this_pid())] = session(this_pid(), seen, "dispatch", "infra");
  board.teams["Web"].live.emplace();
  (*board.teams["Web"].live)[std::to_string(hook.pid())] = session(hook.pid(), seen, "hook", "shop");
  (*board.teams["Web"].live)["7"] = session(dead_pid(), seen, "hook", "other");
  // The hook sessions are left out here, also the one whose process runs, because their origin is
  // not dispatch.
  EXPECT_EQ(live_dispatch_pids(board, now), std::vector<std::uint32_t>{this_pid()});
  // The family is the live dispatch pids plus the hook whose parent is one of them. The ended hook
  // pid is not in it, and the dispatch comes first.
  const auto family = dispatch_family_pids(board, now);
  EXPECT_EQ(family, (std::vector<std::uint32_t>{this_pid(), hook.pid()}));
  const auto web = team_liveness(board.teams["Web"], now, family);
  EXPECT_TRUE(web.work.working);
  EXPECT_TRUE(web.work.projects.empty());
  // Web has two sessions; the one with the ended pid drops out and the hook under Ops stays.
  EXPECT_EQ(web.alive.size(), 1u);

  // No live dispatch at all: no family either.
  board.teams.erase("Ops");
  // The hook and its parent both still run, so it is the missing dispatch entry that empties the
  // family.
  EXPECT_TRUE(dispatch_family_pids(board, now).empty());
}

TEST(TeamLiveness, LegacyTeamsAndEmptyLiveMaps) {
  const std::int64_t now = core::unix_now_secs();
  TeamStatus legacy;
  legacy.state = "running";
  // Both stamps are 1200 seconds old, past the window, and the idle agent's fresh stamp must not
  // make up for that.
  legacy.since = legacy.heartbeat = core::utc_stamp(now - 1'200);
  legacy.agents["dev"] = AgentStatus{"idle", core::utc_stamp(now)};
  auto live = team_liveness(legacy, now, {});
  EXPECT_FALSE(live.work.working);
  EXPECT_EQ(live.work.basis, Basis::none);

  legacy.heartbeat = core::utc_stamp(now - 60);
  live = team_liveness(legacy, now, {});
  EXPECT_TRUE(live.work.working);
  EXPECT_EQ(live.work.basis, Basis::legacy);
  EXPECT_EQ(live.work.agents.at("dev"), false);

  // A running agent with a fresh start keeps an idle legacy team working.
  TeamStatus by_agent;
  by_agent.state = "idle";
  by_agent.agents["dev"] = AgentStatus{"running", core::utc_stamp(now - 30)};
  // Without a live map each running agent needs a fresh stamp of its own: 30 seconds passes and
  // 5000 does not.
  by_agent.agents["old"] = AgentStatus{"running", core::utc_stamp(now - 5'000)};
  live = team_liveness(by_agent, now, {});
  EXPECT_TRUE(live.work.working);
  EXPECT_EQ(live.work.agents, (std::map<std::string, bool>{{"dev", true}, {"old", false}}));

  TeamStatus empty;
  empty.state = "running";
  empty.heartbeat = core::utc_stamp(now);
  // An empty map is not the same as none. The team has no sessions, so neither "running" nor a
  // heartbeat from this second makes it work.
  empty.live.emplace();
  live = team_liveness(empty, now, {});
  EXPECT_FALSE(live.work.working);
  EXPECT_EQ(live.work.basis, Basis::none);
}

}  // namespace
}  // namespace tamlix::reports
