#pragma once
// A landed report's own turn: started at once when nothing runs, kept for the
// next turn boundary, or, past the chain limit, a Decision for the owner.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "reports/landed.hpp"

namespace tamlix::turn {

struct ReportTurnStarted {
  std::uint64_t turn_id = 0;
};
struct ReportTurnDeclined {
  std::string reason;
};
struct ReportTurnBusy {
  reports::ReportTurnRequest request;
  reports::LandedReport landed;
};
using ReportTurnStart = std::variant<ReportTurnStarted, ReportTurnDeclined, ReportTurnBusy>;

void start_chain_decision(const reports::ReportTurnRequest& request, const reports::LandedReport& landed, bool pop,
                          const reports::ReportDecision& decision);
ReportTurnStart start_report_turn(const reports::ReportTurnRequest& request, const reports::LandedReport& landed);
void report_fallback_line(const reports::LandedReport& landed, const std::string& reason);
bool claim_report_turn(const std::string& name);
// Whether the report (by file name) already had its turn or waits for one.
bool report_turn_known(const std::string& name);

// The waiting report turns, oldest first (the drain takes from the front and
// may put an entry back there).
struct WaitingReportTurn {
  std::string name;
  reports::ReportTurnRequest request;
  reports::LandedReport landed;
};
std::size_t waiting_report_turns();

// The report turns' step at a turn boundary: the oldest waiting one starts,
// unless he has a draft before him.
void report_turns_at_boundary();

// The words the report turn gives the brain.
std::string report_turn_text(const std::string& name);
// The chain Decision's words.
std::string chain_decision_text(const std::string& team, const std::string& name, std::uint32_t depth);

}  // namespace tamlix::turn
