#pragma once
// The owner's request as exactly one QUEUE.md row once her turn has handed
// it to a team: a row added by why it is wanted, a recent row of his refined
// to carry it, or none when no row is needed. The follower of a brain run
// calls it when a delegation is confirmed and again after the run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/records_links.hpp"
#include "runs/run_meta.hpp"
#include "turn/turn_types.hpp"

namespace tamlix::turn {

// Why the row is wanted, as the follower judged the delegation.
enum class DelegationState : std::uint8_t {
  queued = 0,        // the dispatch failed or the run did not succeed: for the drainer
  dispatched = 1,    // while the run goes: a detached run with a request record holds it
  needs_owner = 2,   // the run succeeded and nothing it dispatched is alive: her turn did the work
  unrecorded = 3,    // a dispatched process is alive but left no request record
};

struct QueueFromTurn {
  std::string outcome;  // "queue-skipped", "queue-already", "queued" or "queue-failed"
  std::string message;
};

// Makes, refines or skips the row; tells the windows with one "note"
// activity line; sets `meta.queued` (writing the record when it changes)
// and, when the turn's links gained the queue link, `meta.links`. Never
// fails the turn: a failure is its activity line and the debug log.
QueueFromTurn queue_from_turn(TurnGuard& guard, const std::filesystem::path& hq_root,
                              const std::filesystem::path& data_folder, core::RunMeta& meta,
                              std::vector<core::TurnLink>& links, DelegationState state, std::uint32_t pid,
                              const std::optional<std::string>& task);

}  // namespace tamlix::turn
