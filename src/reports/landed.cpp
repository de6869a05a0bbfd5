#include "reports/landed.hpp"

#include <system_error>

#include "core/script_run.hpp"
#include "core/text.hpp"
#include "guards/policy.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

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
