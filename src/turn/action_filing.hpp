#pragma once
// Filing the action block that ends her reply: the block is cut out of the
// text, the Decision it answers goes to the Decisions card through the kit,
// and the Action Items it ticks or adds go into TODO.md under its lock.
// What it did travels with the reply to the windows and the transcript.
#include <filesystem>
#include <optional>
#include <string>

#include "turn/turn_types.hpp"

namespace tamlix::turn {

struct FiledActions {
  std::string text;                   // the reply without its blocks, with a note when the answer did not land
  ActionItemsReport action_items;
  std::optional<AskReport> ask;       // present only when the block carried an answer
};

// Runs once per turn on the turn's thread after its run has ended. A run
// that did not end ok, or a reply without a block, comes back as it is.
// `ask_id` is the Decision the owner wrote from, when he did. Never fails:
// every problem is inside the result and in the debug log.
FiledActions apply_dovrin_actions(const std::filesystem::path& hq_root, Outcome outcome, std::string reply,
                                  const std::optional<std::string>& ask_id);

}  // namespace tamlix::turn
