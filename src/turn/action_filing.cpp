/*
 * Passes her reply, the current time and whether the run ended ok to lists::apply_reply_actions,
 * then moves what comes back into the turn's own report types.
 */
#include "turn/action_filing.hpp"

#include <utility>

#include "core/text.hpp"
#include "lists/action_block.hpp"

namespace tamlix::turn {

FiledActions apply_dovrin_actions(const std::filesystem::path& hq_root, Outcome outcome, std::string reply,
                                  const std::optional<std::string>& ask_id) {
  lists::AppliedReply applied =
      lists::apply_reply_actions(hq_root, reply, outcome == Outcome::ok, ask_id, core::unix_now_secs());
  FiledActions out;
  out.text = std::move(applied.text);
  out.action_items = ActionItemsReport{std::move(applied.items.completed), std::move(applied.items.unsure),
                                       std::move(applied.items.added), std::move(applied.items.ignored),
                                       std::move(applied.items.error)};
  if (applied.ask) {
    std::optional<std::string> error;
    // The reason travels just when the answer did not land, so an empty error goes with an
    // answered ask.
    if (!applied.ask->answered) error = applied.ask->reason;
    out.ask = AskReport{applied.ask->ask_id, applied.ask->answered, applied.ask->answer, std::move(error)};
  }
  return out;
}

}  // namespace tamlix::turn
