#pragma once
// A turn's thread and lines: the owner's line and hers in the transcript,
// the one turn-ended, and the turn boundary.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/records_ledger.hpp"
#include "turn/turn_types.hpp"

namespace tamlix::turn {

struct TurnThreadInput {
  std::string prompt;
  std::filesystem::path hq_root;
  std::filesystem::path data_folder;
  std::filesystem::path home;
  std::optional<std::string> hold_id;
  std::optional<std::string> ask_id;
  core::Brain brain = core::Brain::viviro;
};

// The body of the thread "dovrin-turn-{id}".
void turn_thread(TurnGuard guard, TurnThreadInput in);

// Writes a turn's line and announces it; a line a window already wrote for
// the turn is left alone. Failures only write a debug line.
void record_line(const std::filesystem::path& data_folder, std::uint64_t turn_id, const std::string& role,
                 const std::string& text, const std::optional<ActionItemsReport>& action_items,
                 const std::optional<std::string>& ask_id, bool answered, std::vector<core::LedgerRef> ledger);
void record_owner_line(const TurnLineContext& context, const std::string& text);
void record_reply_line(const TurnLineContext& context, const std::string& text, const ActionItemsReport& action_items,
                       bool answered, std::vector<core::LedgerRef> ledger);

// Ends the turn once: turn-ended, then the busy flag is released.
void finish_turn(TurnGuard guard, const TurnResult& result);

// The text unchanged unless it is blank: then "nothing came back.".
std::string reply_or_nothing(std::string_view text);

// Her words for a run's outcome: the run's text for ok (or "HQ came back with
// nothing. ask again." when blank), else the failure words; a stopped run's
// words name the queue only when it had put work there (`work_queued`).
std::string nothing_back_text(Outcome outcome, core::Brain brain, std::string_view text,
                              const std::optional<std::string>& detail, bool work_queued);

// The turn boundary: a pending resume, else the next held message.
void after_turn();

}  // namespace tamlix::turn
