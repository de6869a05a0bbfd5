/*
 * Decides what happens to a landed report by gathering facts and then passing them through a fixed
 * order of checks. Reasons to skip come before reasons to wait, so a report that lands while HQ is
 * paused and a turn is running is skipped, not queued.
 */
#include "turn/report_decision.hpp"

#include "turn/turn_state.hpp"
#include "reports/pause.hpp"
#include "turn/composer.hpp"
#include "turn/report_turn.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;
using reports::ChainDecision;
using reports::SkipReason;

reports::ChainDecision decide_from_facts(const ReportTurnFacts& facts) {
  auto skip = [](SkipReason reason) { return ChainDecision{ChainDecision::Kind::skip, reason}; };
  if (facts.turns_off) return skip(SkipReason::off);
  if (facts.paused) return skip(SkipReason::paused);
  if (facts.already_turned) return skip(SkipReason::already_turned);
  // Depth 5 still passes; depth 6 is the first to be skipped.
  if (facts.depth >= MAX_CHAIN_DEPTH) return skip(SkipReason::too_deep);
  // SkipReason::off is only a filler here and in the two answers below, whose kind is not skip.
  if (facts.busy) return ChainDecision{ChainDecision::Kind::after_current, SkipReason::off};
  if (facts.draft_waiting) return ChainDecision{ChainDecision::Kind::after_his_next, SkipReason::off};
  return ChainDecision{ChainDecision::Kind::start, SkipReason::off};
}

reports::ChainDecision decide_report_turn(const fs::path& data_folder, const fs::path& hq_root,
                                          const std::string& report_path, std::uint32_t depth) {
  ReportTurnFacts facts;
  facts.turns_off = reports::report_turns_off(data_folder);
  // The later checks cost a window round trip; an earlier answer makes them moot.
  if (facts.turns_off) return decide_from_facts(facts);
  facts.paused = reports::pause_status(hq_root).paused;
  facts.already_turned = report_turn_known(fs::path(report_path).filename().string());
  facts.depth = depth;
  facts.busy = BUSY().load();
  // This condition must mirror the earlier checks in decide_from_facts, which return before
  // draft_waiting is read.
  if (!facts.paused && !facts.already_turned && depth < MAX_CHAIN_DEPTH && !facts.busy)
    facts.draft_waiting = draft_waiting(window_presence());
  return decide_from_facts(facts);
}

}  // namespace tamlix::turn
