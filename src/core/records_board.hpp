#pragma once
// What the team board and the queue drainer's run records tell the core:
// events of STATUS.json and the ran-out and pending notes of a drain run.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace tamlix::core {

// One event of the team board, newest first in STATUS.json.
struct StatusEvent {
  std::string ts;  // UTC, "%Y-%m-%dT%H:%M:%SZ"
  std::string team;
  std::string agent;
  std::string event;  // "dispatch", "progress", "report", "died", "agent_start", ... read as any word
  std::optional<std::string> text;
  std::optional<std::string> report;  // none differs from "": a run that left no report says ""
  std::optional<std::string> project;  // left out of a written board when none
  std::optional<std::string> reason;   // "failed": why the run ended with no report; left out when none
};
TAMLIX_RECORD(StatusEvent,
  (ts, req),
  (team, req),
  (agent),
  (event, req),
  (text, opt_def),
  (report, opt_def),
  (project, opt_def | omit_empty),
  (reason, opt_def | omit_empty));

// A drain run's `ran_out`: a brain's usage ran out during the run.
struct PlanRanOut {
  std::string engine;
  std::string said;
  std::optional<std::string> next;
};
TAMLIX_RECORD(PlanRanOut,
  (engine, req),
  (said, req),
  (next, opt_def));

// A drain run's `pending`: work that waits to go on.
struct Pending {
  std::string what;
  std::string to;
  std::optional<std::string> why;
  std::uint32_t tries = 0;
  std::string error;
};
TAMLIX_RECORD(Pending,
  (what, req),
  (to),
  (why, opt_def),
  (tries),
  (error));

}  // namespace tamlix::core
