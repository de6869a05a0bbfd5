#include "reports/landed.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "guards/policy.hpp"
#include "reports/report_file.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

// The skip codes are the reasons' places in their list.
static_assert(static_cast<int>(SkipReason::off) == 0 && static_cast<int>(SkipReason::too_deep) == 3 &&
              static_cast<int>(SkipReason::notice_said_it) == 6);

LandedReport landed_report(const fs::path& path, std::string_view text, std::int64_t at) {
  LandedReport landed;
  if (auto parts = report_name_parts(core::path_file_name(path))) landed.team = std::move(parts->team);
  landed.path = core::lossy_utf8(path.native());
  const std::string_view reply = reply_section(text);
  landed.summary = summary_paragraph(reply);
  landed.needs_owner = tidy_ask(reply);
  landed.at = at;
  return landed;
}

std::uint8_t chain_decision_code(const ChainDecision& decision) {
  switch (decision.kind) {
    case ChainDecision::Kind::start: return 7;
    case ChainDecision::Kind::after_current: return 8;
    case ChainDecision::Kind::after_his_next: return 9;
    case ChainDecision::Kind::skip: break;
  }
  return static_cast<std::uint8_t>(decision.reason);
}

std::optional<ChainDecision> chain_decision_from_code(std::uint8_t code) {
  switch (code) {
    case 7: return ChainDecision{ChainDecision::Kind::start, SkipReason::off};
    case 8: return ChainDecision{ChainDecision::Kind::after_current, SkipReason::off};
    case 9: return ChainDecision{ChainDecision::Kind::after_his_next, SkipReason::off};
    default: break;
  }
  if (code > static_cast<std::uint8_t>(SkipReason::notice_said_it)) return std::nullopt;
  return ChainDecision{ChainDecision::Kind::skip, static_cast<SkipReason>(code)};
}

bool report_turns_off(const fs::path& data_folder) {
  std::error_code ec;
  if (fs::exists(data_folder / "report-turns.off", ec)) return true;
  return guards::read_company_policy().report_turns == guards::ReportTurns::off;
}

}  // namespace tamlix::reports
