/*
 * Finds the agent's program and runs it once, to its end or its time limit. The run's description
 * becomes a command, the backstop wraps that command, and the result is sorted into output, a
 * start error or a timeout.
 */
#include "brains/background_run.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "guards/backstop.hpp"
#include "guards/brain_cli.hpp"

namespace tamlix::brains {
namespace fs = std::filesystem;

std::optional<fs::path> background_viviro(const core::Settings& settings, const fs::path& home) {
  return guards::find_brain_cli(core::Brain::viviro, home, core::current_providers(settings).binaries);
}

std::string path_with_agent_folder(const fs::path& program) {
  const char* own = std::getenv("PATH");
  std::string path = own != nullptr && core::is_valid_utf8(own) ? own : "";
  // A bare program name has no folder, so PATH stays as it was; /opt/v/viviro with PATH /usr/bin
  // gives /opt/v:/usr/bin.
  const fs::path parent = program.parent_path();
  if (parent.empty()) return path;
  return parent.string() + ":" + path;
}

BackgroundOutcome run_background_viviro(const fs::path& program, const BackgroundRun& run) {
  core::Command cmd;
  cmd.program = program.string();
  cmd.args = run.args;
  cmd.folder = run.folder;
  cmd.env_unset = {"VIVIROCODE", "VIVIRO_CODE_ENTRYPOINT", "VORAZO_API_KEY", "VORAZO_AUTH_TOKEN", "HQ_CHAIN_DEPTH"};
  // Worked out from the agent's own path; further down the command's program is replaced by the
  // one the backstop returns.
  cmd.env_set = {{"PATH", path_with_agent_folder(program)}};
  cmd.input = run.input;
  cmd.kill_group_on_exit = true;
  cmd.output_cap = 8u * 1024 * 1024;
  guards::BackstopPlaces places = guards::run_places(run.home, run.data, std::nullopt);
  places.keep_writable.push_back(run.folder);
  guards::Started started = guards::in_backstop(cmd.program, std::move(cmd.args), places);
  cmd.program = std::move(started.program);
  cmd.args = std::move(started.args);

  BackgroundOutcome outcome;
  auto output = core::run_script_with_timeout(cmd, "viviro", run.limit_secs);
  if (output) {
    outcome.output = std::move(output->stdout);
    return outcome;
  }
  const std::string could_not = "could not run viviro: ";
  // The prefix tells a failed start from the rest: an error without it counts as a timeout.
  if (output.error().starts_with(could_not)) outcome.start_error = output.error().substr(could_not.size());
  else outcome.timed_out = true;
  return outcome;
}

}  // namespace tamlix::brains
