#pragma once
// The body of one turn: reflexes, the brain check, the prediction, the
// context, the brain runs and what the reply asks for. It never refuses:
// every path ends in a TurnResult, and it never writes the transcript or
// sends turn-ended (the turn thread does both).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "turn/turn_types.hpp"

namespace tamlix::turn {

// A report turn's report: its file name in Log/Reports/ and the chain depth.
struct ReportRef {
  std::string name;
  std::uint32_t chain_depth = 0;
};

struct ConverseInput {
  std::string prompt;
  std::optional<std::string> ask_id;
  std::optional<ReportRef> report;
  std::filesystem::path hq_root;
  std::filesystem::path data_folder;
  std::filesystem::path home;
  core::Brain brain = core::Brain::viviro;
  Clock::time_point started = Clock::now();
};

TurnResult converse(TurnGuard& guard, const ConverseInput& in);

// The result of a turn the program ends before any brain answered: source
// "app", nothing confirmed, the turn's own brain, speed and start.
TurnResult app_turn_result(const TurnGuard& guard, const ConverseInput& in, Outcome outcome, std::string text,
                           std::optional<std::string> detail, std::optional<std::string> ledger_state);

}  // namespace tamlix::turn
