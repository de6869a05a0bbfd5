#pragma once
// The turn engine's page commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "core/records_replies.hpp"

namespace tamlix::turn {

struct AskArgs {
  std::string prompt;
  std::optional<std::string> ask_id;
};
TAMLIX_ARGS(AskArgs, (prompt, req), (ask_id, opt));

struct AppendTurnArgs {
  std::string role;
  std::string text;
  std::vector<std::string> action_items;
  std::vector<std::string> action_items_done;
  std::optional<std::uint64_t> turn_id;
};
TAMLIX_ARGS(AppendTurnArgs, (role, req), (text, req), (action_items, def), (action_items_done, def), (turn_id, opt));

struct ReadTranscriptArgs {
  std::uint64_t limit = 0;
};
TAMLIX_ARGS(ReadTranscriptArgs, (limit, req));

// The composer's send: the new turn's id, or the door's sentence.
Result<std::uint64_t> dovrin_ask(const AskArgs& args);
// A window's line of the conversation.
Result<core::Turn> append_turn(const AppendTurnArgs& args);
Result<std::vector<core::Turn>> read_transcript(const ReadTranscriptArgs& args);

void register_turn_commands(core::CommandTable& table);

}  // namespace tamlix::turn
