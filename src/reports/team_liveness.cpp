/*
 * Judges which sessions on a decoded board still run and which teams are at work, by asking the
 * process table afresh and falling back on stamps where a session has no pid. Control runs in two
 * stages. The live dispatch pids of the whole board are widened into a family of their
 * descendants, and that list is then handed to the judgement of each single team, which uses it to
 * tell a dispatch's child sessions from independent ones. Teams without tracked sessions are
 * judged by state words and stamps alone.
 */
#include "reports/team_liveness.hpp"

#include <algorithm>
#include <optional>

#include "core/spawn.hpp"
#include "core/text.hpp"

namespace tamlix::reports {

bool pid_listed(const std::vector<std::uint32_t>& pids, std::uint32_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

namespace {

// The seen stamp can expose a reused pid only when it parses; without it an existing process
// counts as alive whatever its start time.
PidLife session_pid_life(const LiveSession& s) {
  const auto seen = core::parse_utc_stamp(s.seen);
  return pid_alive(s.pid, seen.has_value(), seen.value_or(0));
}

bool session_fresh(const LiveSession& s, std::string_view heartbeat, std::int64_t now) {
  return stamps_fresh({s.seen, s.since, heartbeat}, now);
}

// A session the board writer did not mark as a hook's: an entry without an
// origin counts as a dispatch.
bool dispatch_like(const LiveSession& s) { return s.origin == "dispatch" || s.origin.empty(); }

void add_once(std::vector<std::string>& list, const std::string& item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

// With `seen` at 100, a process started at 101 is still the recorded one, while one started at 102
// has taken over the pid and the session is gone.
PidLife pid_alive(std::uint32_t pid, bool check, std::int64_t seen) {
  if (pid == 0) return PidLife::no_pid;
  if (!core::process_exists(pid)) return PidLife::gone;
  const auto stat = core::process_stat(pid);
  if (!stat || !check) return PidLife::alive;
  // The board's stamps are whole seconds: allow the second the stamp cut off.
  return stat->started_at <= seen + 1 ? PidLife::alive : PidLife::gone;
}

bool stamps_fresh(std::initializer_list<std::string_view> stamps, std::int64_t now) {
  std::optional<std::int64_t> newest;
  for (std::string_view stamp : stamps)
    if (auto at = core::parse_utc_stamp(stamp); at && (!newest || *at > *newest)) newest = at;
  return newest && now - *newest <= kFreshSecs;
}

SessionLife dispatch_session_alive(const LiveSession& session, std::string_view heartbeat, std::int64_t now) {
  switch (session_pid_life(session)) {
    case PidLife::gone: return SessionLife::gone;
    case PidLife::alive: return SessionLife::by_pid;
    case PidLife::no_pid: break;
  }
  // Reached only without a pid, so a fresh heartbeat cannot keep a session alive whose recorded
  // process has died.
  return session_fresh(session, heartbeat, now) ? SessionLife::by_freshness : SessionLife::gone;
}

std::vector<std::uint32_t> live_dispatch_pids(const StatusFile& board, std::int64_t now) {
  std::vector<std::uint32_t> pids;
  for (const auto& [name, team] : board.teams) {
    if (!team.live) continue;
    for (const auto& [key, s] : *team.live)
      if (s.origin == "dispatch" && s.pid != 0 && dispatch_session_alive(s, team.heartbeat, now) != SessionLife::gone)
        pids.push_back(s.pid);
  }
  return pids;
}

std::vector<std::uint32_t> dispatch_family_pids(const StatusFile& board, std::int64_t now) {
  const std::vector<std::uint32_t> dispatch = live_dispatch_pids(board, now);
  if (dispatch.empty()) return {};
  std::vector<std::uint32_t> family = dispatch;
  for (const auto& [name, team] : board.teams) {
    if (!team.live) continue;
    for (const auto& [key, s] : *team.live) {
      // Pids already in the family are passed over, so a process listed under two sessions is not
      // added twice here.
      if (s.origin == "dispatch" || s.pid == 0 || pid_listed(family, s.pid)) continue;
      std::uint32_t at = s.pid;
      // Climbs from parent to parent, stopping at pid 0 or 1, the top of the process tree. Parents
      // are compared with the dispatch pids, not with the growing family, so the order of the
      // sessions does not change who belongs.
      for (int step = 0; step < 8; ++step) {
        const auto stat = core::process_stat(at);
        if (!stat || stat->parent < 2) break;
        if (pid_listed(dispatch, stat->parent)) {
          family.push_back(s.pid);
          break;
        }
        at = stat->parent;
      }
    }
  }
  return family;
}

TeamLiveness team_liveness(const TeamStatus& team, std::int64_t now, const std::vector<std::uint32_t>& family) {
  TeamLiveness out;
  TeamWork& w = out.work;
  if (team.live) {
    // Each session's process is asked once per call.
    std::vector<PidLife> lives;
    lives.reserve(team.live->size());
    for (const auto& [key, s] : *team.live) lives.push_back(session_pid_life(s));
    // `i` is the session's place in key order, so each loop over the map must advance its counter
    // for skipped sessions too.
    const auto alive_at = [&](std::size_t i, const LiveSession& s) {
      return lives[i] == PidLife::alive || (lives[i] == PidLife::no_pid && session_fresh(s, team.heartbeat, now));
    };
    // This needs a pass of its own: a hook's key may sort before the dispatch that decides whether
    // the hook's project counts.
    bool alive_dispatch = false;
    std::size_t i = 0;
    for (const auto& [key, s] : *team.live) {
      if (s.origin == "dispatch" && alive_at(i, s)) alive_dispatch = true;
      ++i;
    }
    bool counted = false, by_pid = false;
    i = 0;
    for (const auto& [key, s] : *team.live) {
      const std::size_t at = i++;
      if (!alive_at(at, s)) continue;
      const bool alive_by_pid = lives[at] == PidLife::alive;
      out.alive.push_back(&s);
      // A stalled run is alive but not at work.
      if (dispatch_like(s) && s.stalled) continue;
      counted = true;
      by_pid = by_pid || alive_by_pid;
      if (dispatch_like(s)) add_once(w.projects, s.project);
      else if (!alive_dispatch && !pid_listed(family, s.pid)) add_once(w.projects, s.project);
      if (w.task.empty() && !s.task.empty()) w.task = s.task;
    }
    w.working = counted;
    // One counted session known by its pid is enough for the stronger basis, even if others are
    // only fresh.
    w.basis = !counted ? Basis::none : by_pid ? Basis::pid : Basis::fresh;
  } else {
    const bool by_state = team.state == "running" && stamps_fresh({team.since, team.heartbeat}, now);
    bool by_agents = false;
    for (const auto& [name, agent] : team.agents)
      by_agents = by_agents || (agent.state == "running" && stamps_fresh({agent.since}, now));
    w.working = by_state || by_agents;
    w.basis = w.working ? Basis::legacy : Basis::none;
  }
  for (const auto& [name, agent] : team.agents) {
    // In a tracked team a running agent needs no fresh stamp, because the team's sessions vouch
    // for it; either way no agent runs in a team that is not working.
    const bool running = agent.state == "running" && (team.live || stamps_fresh({agent.since}, now));
    w.agents[name] = running && w.working;
  }
  std::sort(w.projects.begin(), w.projects.end());
  return out;
}

}  // namespace tamlix::reports
