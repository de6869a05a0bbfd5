#pragma once
// Whether a team is working now, judged from its live sessions on the team
// board and the process table, never from how old the board file is.
// Nothing is cached: a session whose process died turns its team idle on the
// next call even when the board did not change.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "reports/status_file.hpp"
#include "reports/work_row.hpp"

namespace tamlix::reports {

// Whether the process id is one of the list.
bool pid_listed(const std::vector<std::uint32_t>& pids, std::uint32_t pid);

// A stamp is fresh for this long (a stamp in the future is fresh too).
inline constexpr std::int64_t kFreshSecs = 900;

enum class PidLife { gone = 0, alive = 1, no_pid = 2 };

// Whether the recorded process is still the same live process: no pid (0),
// gone (no answer to a null signal, or, when `check` is set, a process that
// started more than a second after `seen`: a reused pid), or alive.
PidLife pid_alive(std::uint32_t pid, bool check, std::int64_t seen);

// Whether the newest stamp that parses is at most kFreshSecs before now;
// false when none parses.
bool stamps_fresh(std::initializer_list<std::string_view> stamps, std::int64_t now);

enum class SessionLife { gone, by_pid, by_freshness };

// A dispatch session: alive by its pid; without one, alive while its own
// stamps or the team's heartbeat are fresh.
SessionLife dispatch_session_alive(const LiveSession& session, std::string_view heartbeat, std::int64_t now);

// The pids of the board's alive dispatch sessions (origin exactly
// "dispatch", pid not 0), team by team and session by session in key order.
std::vector<std::uint32_t> live_dispatch_pids(const StatusFile& board, std::int64_t now);

// The live dispatch pids, then the pids of other sessions whose process
// descends (within 8 steps) from one of them.
std::vector<std::uint32_t> dispatch_family_pids(const StatusFile& board, std::int64_t now);

struct TeamLiveness {
  TeamWork work;  // working, basis, projects, task and agents; state left idle
  // Every session judged alive, in key order, stalled ones included; they
  // point into the team entry the liveness was made from.
  std::vector<const LiveSession*> alive;
};

TeamLiveness team_liveness(const TeamStatus& team, std::int64_t now, const std::vector<std::uint32_t>& family);

}  // namespace tamlix::reports
