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
  std::optional<std::string> project;
};
TAMLIX_RECORD(StatusEvent,
  field("ts", &R::ts, req),
  field("team", &R::team, req),
  field("agent", &R::agent, def),
  field("event", &R::event, req),
  field("text", &R::text, opt_def),
  field("report", &R::report, opt_def),
  field("project", &R::project, opt_def));

// A drain run's `ran_out`: a brain's usage ran out during the run.
struct PlanRanOut {
  std::string engine;
  std::string said;
  std::optional<std::string> next;
};
TAMLIX_RECORD(PlanRanOut,
  field("engine", &R::engine, req),
  field("said", &R::said, req),
  field("next", &R::next, opt_def));

// A drain run's `pending`: work that waits to go on.
struct Pending {
  std::string what;
  std::string to;
  std::optional<std::string> why;
  std::uint32_t tries = 0;
  std::string error;
};
TAMLIX_RECORD(Pending,
  field("what", &R::what, req),
  field("to", &R::to, def),
  field("why", &R::why, opt_def),
  field("tries", &R::tries, def),
  field("error", &R::error, def));

}  // namespace tamlix::core
