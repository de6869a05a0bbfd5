#include "reports/landed.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/script_run.hpp"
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
  landed.needs_owner = report_owner_asks(reply);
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

core::PauseState pause_status(const fs::path& hq_root) {
  core::PauseState state;
  const fs::path script = hq_root / ".viviro" / "scripts" / "pause.sh";
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) {
    state.reason = "pause.sh is missing";
    return state;
  }
  core::Command command;
  command.program = core::bash_path();
  command.args = {script.string(), "status"};
  command.folder = hq_root;
  auto run = core::run_script_with_timeout(command, "pause.sh status", 10);
  if (!run || !run->success) {
    state.reason = run ? std::string(core::trim_text(run->stderr)) : run.error();
    return state;
  }
  const std::string_view said = core::trim_text(run->stdout);
  if (said == "running") {
    state.available = true;
  } else if (said.starts_with("paused since ")) {
    state.available = true;
    state.paused = true;
    state.since = std::string(said.substr(13));
  } else {
    state.reason = "pause.sh answered: " + std::string(said);
  }
  return state;
}

bool report_turns_off(const fs::path& data_folder) {
  std::error_code ec;
  if (fs::exists(data_folder / "report-turns.off", ec)) return true;
  return guards::read_company_policy().report_turns == guards::ReportTurns::off;
}

}  // namespace tamlix::reports
