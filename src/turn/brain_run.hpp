#pragma once
// The brain runs of one turn and what follows them: the run record, the
// message for the brain, the run itself (started and followed), one fresh
// retry after a silent run, and closing the turn with her checked reply.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/records_agents.hpp"
#include "core/settings.hpp"
#include "runs/run_meta.hpp"
#include "turn/brain_check.hpp"
#include "turn/converse.hpp"
#include "turn/run_follow.hpp"
#include "turn/speed.hpp"
#include "turn/turn_context_pieces.hpp"

namespace tamlix::turn {

struct TurnRunsInput {
  const ConverseInput& turn;
  BrainCheck check;
  ContextPieces context;
  SpeedGuess predicted;
  core::Settings settings;
};

struct TurnRuns {
  bool record_written = false;
  std::string record_error;
  core::RunMeta record;
  RunOutcome outcome;
  bool retried_fresh = false;
  core::Brain brain = core::Brain::viviro;
  Speed speed = Speed::conversation;
  std::string reply;  // her words for the outcome
};

// The message the brain is given for this turn (without the context).
std::string brain_message(const TurnRunsInput& in);

TurnRuns run_turn_brains(TurnGuard& guard, const TurnRunsInput& in);

// Files her action block, checks the reply, closes the run record and makes
// the turn's result.
TurnResult close_turn(TurnGuard& guard, const ConverseInput& in, TurnRuns runs, std::vector<core::LedgerRef> ledger,
                      std::string ledger_state, const std::optional<core::SharedAgentAnswered>& agent);

}  // namespace tamlix::turn
