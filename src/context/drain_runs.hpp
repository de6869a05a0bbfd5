#pragma once
// The queue drainer's run records and the agents' session folders are read by
// the runs area too (the live sessions scan), so they live there; the context
// keeps its own names for them.
#include "runs/drain_runs.hpp"

namespace tamlix::context {

using runs::agent_home_dirs;
using runs::AgentHomeDirs;
using runs::any_session_alive;
using runs::CodexSessionMatch;
using runs::DrainRun;
using runs::engine_display_name;
using runs::match_codex_session;
using runs::read_drain_runs;
using runs::Record;
using runs::run_is_live;
using runs::session_engine;

}  // namespace tamlix::context
