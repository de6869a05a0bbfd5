#pragma once
// A report that landed in Log/Reports/, as the report watcher hands it to
// the turn engine with its decision.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/state_words.hpp"

namespace tamlix::reports {

// A NEEDS OWNER item the owner turned down in the conversation since the
// report was written.
struct DeclinedStep {
  std::string step;      // the item as written
  std::string quote;     // his clause that declines it, at most 600 characters
  std::int64_t at = 0;   // Unix seconds of his message
};
TAMLIX_RECORD(DeclinedStep, (step, req), (quote, req), (at, req));

// One landed report on its way from the watcher through the owner's steps
// and the announcement to its report turn.
// (Every member has an initializer, so callers may name only the fields they fill.)
struct LandedReport {
  std::string team{};     // the team key of the file name
  std::string display{};  // the team's display name ("me" for HQ's own reports)
  std::string path{};     // the report's full path
  std::string summary{};  // the reply's summary paragraph; may give way to another when he declined a step it names
  std::vector<std::string> needs_owner{};
  std::vector<DeclinedStep> declined{};  // empty when built
  std::int64_t at = 0;                   // Unix seconds of the pass that built it
};
TAMLIX_RECORD(LandedReport, (team, req), (display, req), (path, req), (summary, req), (needs_owner, req),
              (declined, req), (at, req));

// The record for a report's text as the watcher builds it; `display` is left
// empty for the announcement to fill.
LandedReport landed_report(const std::filesystem::path& path, std::string_view text, std::int64_t at);

struct ReportTurnRequest {
  std::string report_path;
  std::string hq_root;        // when the report landed
  std::uint32_t chain_depth = 0;
};

// The report watcher's decision for a landed report (its printed form is core::state_text).
using SkipReason = core::SkipReason;
using ReportDecision = core::ChainDecision;
using ChainDecision = core::ChainDecision;

// Whether report turns are switched off: report-turns.off in the data folder,
// or the organisation's policy.
bool report_turns_off(const std::filesystem::path& data_folder);

}  // namespace tamlix::reports
