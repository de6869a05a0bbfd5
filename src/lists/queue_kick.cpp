#include "lists/queue_kick.hpp"

#include "brains/throttle.hpp"

#include <atomic>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/busy.hpp"
#include "core/hq_folders.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "guards/backstop.hpp"
#include "guards/brain_deny.hpp"
#include "lists/hq_root.hpp"
#include "lists/kit_scripts.hpp"
#include "lists/rows.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

// A tick only starts runs and does upkeep; this only stops a hung one. Its
// runs are detached by the kit and outlive it.
constexpr std::uint64_t DRAINER_HANG_GUARD_SECS = 6 * 3600;

// What the drainer must not inherit: the agent program's own markers, the
// provider keys (a run signs in its own way) and the dispatch chain's state.
const std::vector<std::string> DRAINER_ENV_UNSET = {"VIVIROCODE",   "VIVIRO_CODE_ENTRYPOINT", "VORAZO_API_KEY",
                                                    "VORAZO_AUTH_TOKEN", "DISPATCH_SELF", "DISPATCH_SNAPSHOT",
                                                    "HQ_CHAIN_DEPTH"};

std::string exit_text(const Result<core::ScriptOutput>& ran) {
  if (!ran) return fmt::format("with an error ({})", ran.error());
  if (!ran->exit_code) return "on a signal";
  return std::to_string(*ran->exit_code);
}

}  // namespace

std::string last_drain_line(const fs::path& hq) {
  std::string text = read_hq_list_or_empty(hq, "Log/DRAIN.md");
  std::string last;
  for (const std::string& raw : raw_lines(text)) {
    std::string_view line = core::trim_text(line_text(raw));
    if (!line.empty()) last = std::string(line);
  }
  if (last.empty()) return "nothing in Log/DRAIN.md";
  std::string cut = core::first_chars(last, 200);
  return cut.size() < last.size() ? cut + "…" : cut;
}

Result<std::uint32_t> kick_queue_drain(const fs::path& hq) {
  // The demo's made-up queue has no real teams behind it.
  if (core::is_demo_instance()) return fail("the demo dispatches nothing");
  fs::path script = kit_script_path(hq, "queue-drain.sh");
  if (!is_runnable_file(script)) return fail(fmt::format("{} is missing or not executable", script.string()));

  core::Command command;
  command.program = core::bash_path();
  // The drainer's outputs go nowhere: the tick logs to Log/DRAIN.md, and the
  // runs it leaves behind must not write into a pipe that closes with us.
  command.args = {"-c", "exec >/dev/null 2>&1; exec \"$BASH\" \"$0\"", script.string()};
  command.folder = hq;
  command.env_unset = DRAINER_ENV_UNSET;
  command.env_set = {{"PATH", kit_path_var()}};
  const auto data = core::app_config_dir();
  if (data) command.env_set.emplace_back("HQ_APP_CONFIG", data->string());
  // The workers it sends run on what the model throttle says.
  brains::apply_env_edits(command, brains::throttle_env(hq, data ? std::optional<fs::path>(*data) : std::nullopt));
  // Every agent a delegated run starts, inside the sandbox.
  guards::give_kit_the_sandbox(command);
  command.output_cap = 4096;

  // The kit's launchers hand the brains the protect/ files: they must be current.
  guards::refresh_brain_deny_config();

  auto started = std::make_shared<std::promise<Result<std::uint32_t>>>();
  auto answer = started->get_future();
  auto child = std::make_shared<std::atomic<int>>(0);
  command.on_start = [started, child](int pid) {
    child->store(pid);
    started->set_value(static_cast<std::uint32_t>(pid));
  };
  std::string shown = script.string();
  auto thread = core::start_detached("queue-drain-reap", [command = std::move(command), started, child, hq, shown] {
    auto ran = core::run_script_with_timeout(command, "queue-drain.sh", DRAINER_HANG_GUARD_SECS);
    int pid = child->load();
    if (pid == 0) {
      started->set_value(fail(fmt::format("could not start {}: {}", shown, ran ? std::string("it never ran") : ran.error())));
      return;
    }
    core::debug_linef("queue kick: drainer pid {} exited {}; it said: {}", pid, exit_text(ran), last_drain_line(hq));
  });
  if (!thread) return fail(fmt::format("could not start {}: no reaper thread ({})", shown, thread.error()));
  return answer.get();
}

Result<std::optional<std::uint32_t>> kick_drainer(const fs::path& hq, std::string_view text, std::string_view kind,
                                                  const QueueRowFields& fields) {
  TAMLIX_TRY(append_queue_row(hq, text, kind, fields));
  auto pid = kick_queue_drain(hq);
  if (!pid) {
    core::debug_linef("queue kick: not started ({}); the timer will pick the row up", pid.error());
    return std::optional<std::uint32_t>{};
  }
  core::debug_linef("queue kick: started {} as pid {} (detached)", DRAINER_SCRIPT, *pid);
  return std::optional<std::uint32_t>{*pid};
}

void drain_timer_loop(const DrainTimer& timer) {
  auto hq_root = timer.hq_root ? timer.hq_root : []() -> Result<fs::path> {
    return fs::path(TAMLIX_TRY(core::app_settings()).hq_root);
  };
  for (int tick = 0; !timer.ticks || tick < *timer.ticks; ++tick) {
    if (!core::sleep_unless_quitting(timer.every)) return;
    auto hq = hq_root();
    std::error_code ec;
    // Nothing to drain without HQ, and nothing may start while HQ moves.
    if (!hq || !fs::is_directory(*hq, ec) || core::HQ_MOVING().load()) continue;
    if (!kit_script_there(*hq, "queue-drain.sh")) continue;
    if (auto pid = kick_queue_drain(*hq); !pid) core::debug_linef("drain timer: {}", pid.error());
  }
}

}  // namespace tamlix::lists
