#pragma once
// The pieces of one turn's context that depend on this message: the look-back
// over the last lines, the ledger query and lookup, the turns he stopped
// before she answered, and the joined block from the context builder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/records_ledger.hpp"
#include "core/records_replies.hpp"
#include "core/result.hpp"

namespace tamlix::turn {

struct LookBack {
  std::vector<core::Turn> lines;                 // the newest 12 lines of the view
  std::optional<std::string> previous_message;   // his newest line of another turn
  std::vector<core::LedgerRef> previous_ledger;  // kept with her newest line of another turn
};
LookBack look_back(const std::filesystem::path& data_folder, std::uint64_t turn_id);

// His last line before this turn and what came after it, oldest first, as
// "him: " and "you: " lines.
std::string recent_exchange(const std::vector<core::Turn>& lines, std::uint64_t turn_id);

// The message, or the message and his previous one when a short question
// points back at it; clipped to 600 characters, no leading "-".
std::string ledger_query(std::string_view message, const std::optional<std::string>& previous);

// The turns he stopped before she answered, still open (at most 3, under 6
// hours old, not this same message); empty when none.
std::string stopped_turns_section(const std::vector<core::Turn>& lines, std::uint64_t turn_id,
                                  std::string_view message, std::int64_t now);

struct ContextPieces {
  std::filesystem::path instructions_file;  // the system prompt
  std::string block;                        // the per-turn context, before the message
  std::vector<core::LedgerRef> ledger;
  std::string ledger_state;
  std::string ledger_note;
};

struct ContextInput {
  std::filesystem::path data_folder;
  std::filesystem::path hq_root;
  std::string message;
  std::uint64_t turn_id = 0;
  bool report_turn = false;
  bool usable_brain = true;
  std::string fallback_note;
  std::int64_t now = 0;
};

// The lookups (ingest, ledger, owner facts, and on an owner's turn the
// project his message names) for a usable brain.
struct Lookups {
  LookBack back;
  std::string ledger_section;
  std::string owner_facts;
  std::vector<core::LedgerRef> ledger;
  std::string ledger_state;
  std::string ledger_note;
  std::string project_section;  // the look at a project the message names, or empty
  std::string card_note;        // the how-to block for his message (an installed card, a page), or empty
};
Lookups context_lookups(const ContextInput& in);

// The whole context; its failure is the voice failure of the turn.
Result<ContextPieces> assemble_turn_context(const ContextInput& in, const Lookups& lookups);

}  // namespace tamlix::turn
