#pragma once
// A report that landed in Log/Reports/, as the report watcher hands it to
// the turn engine with its decision.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/state_words.hpp"

namespace tamlix::reports {

struct LandedReport {
  std::string team;  // exactly "me" for a report HQ filed itself
  std::string path;
};

struct ReportTurnRequest {
  std::string report_path;
  std::string hq_root;        // when the report landed
  std::uint32_t chain_depth = 0;
};

// The report watcher's decision for a landed report (its printed form is core::state_text).
using SkipReason = core::SkipReason;
using ReportDecision = core::ChainDecision;

// Whether report turns are switched off: report-turns.off in the data folder,
// or the organisation's policy.
bool report_turns_off(const std::filesystem::path& data_folder);

}  // namespace tamlix::reports
