#include "reports/landed.hpp"

#include <system_error>

#include "core/script_run.hpp"
#include "core/text.hpp"
#include "guards/policy.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

std::string skip_reason_word(SkipReason reason) {
  switch (reason) {
    case SkipReason::off: return "Off";
    case SkipReason::paused: return "Paused";
    case SkipReason::already_turned: return "AlreadyTurned";
    case SkipReason::too_deep: return "TooDeep";
    case SkipReason::same_request: return "SameRequest";
    case SkipReason::batched: return "Batched";
    case SkipReason::notice_said_it: return "NoticeSaidIt";
  }
  return "Off";
}

std::string decision_words(const ReportDecision& d) {
  switch (d.kind) {
    case ReportDecision::Kind::start: return "Start";
    case ReportDecision::Kind::after_current: return "AfterCurrent";
    case ReportDecision::Kind::after_his_next: return "AfterHisNext";
    case ReportDecision::Kind::skip: return "Skip(" + skip_reason_word(d.reason) + ")";
  }
  return "Start";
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
