/*
 * Binds the drain and hold operations to this process through small lambdas. The data folder and
 * the busy flag are looked up at each call, not when the set is built.
 */
#include "turn/live_holds.hpp"

#include "core/data_dir.hpp"
#include "turn/quick_lane.hpp"
#include "turn/report_turn.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::turn {

DrainDeps live_drain_deps() {
  // The members are filled by position, so their order must follow the declaration of DrainDeps.
  return DrainDeps{
      [] { return core::app_config_dir(); },
      [] { return BUSY().load(); },
      [](const std::string& prompt, const std::optional<std::string>& hold_id, const std::optional<std::string>& ask_id) {
        return start_turn(prompt, hold_id, ask_id);
      },
      report_turns_at_boundary,
      std::chrono::milliseconds(1000),
  };
}

HoldDeps live_hold_deps() {
  return HoldDeps{
      [] { return core::app_config_dir(); },
      [](const std::string& text, const std::optional<std::string>& ask_id) -> std::optional<std::uint64_t> {
        QuickTry quick = quick_lane_try(text, ask_id);
        // An empty answer means the quick lane did not take the text; otherwise the caller gets
        // the turn's id.
        if (!quick.taken) return std::nullopt;
        return quick.turn_id;
      },
      [] { (void)drain_holds(live_drain_deps(), 0); },
  };
}

}  // namespace tamlix::turn
