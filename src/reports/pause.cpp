/*
 * Reads and changes HQ's pause by running pause.sh and interpreting what it prints. run_pause_sh
 * is the one place that starts the script; pause_status puts the script in order, runs it with
 * "status" and turns the last nonblank line into a state. hq_paused and read_paused build on that
 * state, while set_paused hands the same steps to core::pause_job. Nothing is cached between
 * calls, so each answer comes from a new run.
 */
#include "reports/pause.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/blocking_work.hpp"
#include "core/files.hpp"
#include "core/hq_text.hpp"
#include "core/page_paths.hpp"
#include "core/script_run.hpp"
#include "core/state_words.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "hq/kit.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kPauseLimitSecs = 5;

core::PauseState unavailable(std::string reason) {
  core::PauseState state;
  state.reason = std::move(reason);
  return state;
}

}  // namespace

// The checks before the run give a missing or unusable script its own sentence instead of whatever
// bash would print.
Result<std::string> run_pause_sh(const fs::path& script, std::string_view verb) {
  const std::string shown = core::lossy_utf8(script.native());
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) return fail(fmt::format("pause.sh not found at {}", shown));
  auto st = core::sys::stat(script, true);
  if (!st) return fail(fmt::format("could not stat {}: {}", shown, core::sys::system_reason(st.error())));
  // Any one of the three execute bits is enough: mode 755 passes, 644 is refused, although bash
  // could read the script without the bit.
  if ((st->st_mode & 0111) == 0)
    return fail(fmt::format("pause.sh at {} is not executable (mode {:o})", shown, st->st_mode & 0777));
  core::Command command;
  command.program = core::bash_path();
  command.args = {script.string(), std::string(verb)};
  auto run = TAMLIX_TRY(core::run_script_with_timeout(command, "pause.sh", kPauseLimitSecs));
  if (run.success) return std::string(core::trim_text(run.stdout));
  if (auto err = core::trim_text(run.stderr); !err.empty()) return fail(std::string(err));
  return fail(fmt::format("pause.sh {} failed", verb));
}

core::PauseState pause_status(const fs::path& hq_root) {
  std::error_code ec;
  if (!fs::is_directory(hq_root, ec))
    return unavailable(fmt::format("HQ root is not a directory: {}", core::lossy_utf8(hq_root.native())));
  // In an HQ the program set up, a missing or changed script is put back first.
  const std::string script = hq::restore_standard_script(hq_root, "pause.sh");
  auto said = run_pause_sh(script, "status");
  if (!said) return unavailable(said.error());
  // The last nonblank line is the verdict, so anything the script prints before it has no effect.
  const std::string line = core::last_nonblank_line(*said).value_or("");
  core::PauseState state;
  state.available = true;
  if (line == "running") return state;
  if (line == "paused") {
    state.paused = true;
    return state;
  }
  // The prefix is 13 characters long: "paused since 10:15" gives since "10:15", while "paused
  // since unknown" is paused with no time set.
  if (line.size() >= 13 && line.starts_with("paused since ")) {
    state.paused = true;
    const std::string_view since = core::trim_text(std::string_view(line).substr(13));
    if (!since.empty() && since != "unknown") state.since = std::string(since);
    return state;
  }
  // Unknown wording gives an unavailable state, not a guess that HQ is running.
  return unavailable(fmt::format("pause.sh status printed {}", core::quoted_state_text(*said)));
}

// The marker is looked at only when the script gave no usable answer; a lookup that fails counts
// as not paused.
bool hq_paused(const fs::path& hq_root) {
  core::PauseState state = pause_status(hq_root);
  if (state.available) return state.paused;
  std::error_code ec;
  return fs::exists(hq_root / ".viviro" / "PAUSED", ec);
}

Result<core::PauseState> read_paused(const ReadPausedArgs& args) {
  return pause_status(TAMLIX_TRY(core::command_hq_root(args.hq_root)));
}

Result<core::PauseState> set_paused(const SetPausedArgs& args) {
  const fs::path hq = TAMLIX_TRY(core::command_hq_root(args.hq_root));
  // The hooks let core::pause_job reach this namespace's functions through plain strings.
  core::BlockingWorkHooks steps;
  steps.restore_standard_script = [](const std::string& root, const std::string& name) {
    return hq::restore_standard_script(root, name);
  };
  steps.run_pause_sh = [](const std::string& script, const std::string& verb) { return run_pause_sh(script, verb); };
  steps.pause_status = [](const std::string& root) { return pause_status(root); };
  return core::pause_job(hq.string(), args.paused, steps);
}

}  // namespace tamlix::reports
