#pragma once
// Whether a landed report gets its own turn now, after the running turn,
// after the owner's next message, or not at all.
#include <cstdint>
#include <filesystem>
#include <string>

#include "reports/landed.hpp"

namespace tamlix::turn {

inline constexpr std::uint32_t MAX_CHAIN_DEPTH = 6;

// What the decision looks at, gathered first so the order of the checks can
// be tested on its own.
struct ReportTurnFacts {
  bool turns_off = false;       // report-turns.off, or the policy says off
  bool paused = false;          // HQ is paused
  bool already_turned = false;  // the report had its turn, or waits for it
  std::uint32_t depth = 0;
  bool busy = false;            // a turn is running
  bool draft_waiting = false;   // a composer holds a draft
};
reports::ChainDecision decide_from_facts(const ReportTurnFacts& facts);

// The facts of this process and HQ for the report, then the decision. Never fails.
reports::ChainDecision decide_report_turn(const std::filesystem::path& data_folder, const std::filesystem::path& hq_root,
                                          const std::string& report_path, std::uint32_t depth);

}  // namespace tamlix::turn
