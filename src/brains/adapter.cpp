/*
 * Runs one brain turn as a mode of the program itself. The argument writer and the parser mirror
 * each other, so what the turn engine passes comes back as the same values. The entry point sorts
 * out the two Antigravity helper modes, then parses and hands the turn to the demo brain or to the
 * engine for that kind. The rest are helpers for such turns: reading input, loading the system
 * prompt and keeping a quiet stream moving from a second thread.
 */
#include "brains/adapter.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "brains/gemini_hook.hpp"
#include "brains/gemini_mcp.hpp"
#include "brains/demo_brain.hpp"
#include "brains/engines.hpp"
#include "brains/stream_json.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/threads.hpp"

namespace tamlix::brains {

namespace {

constexpr std::string_view MODE = "--brain-adapter";

int bad_arguments() {
  const std::string line = fmt::format("tamlix {}: bad arguments\n", MODE);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 2;
}

// One error result line with an empty session id, for a turn that cannot run here.
void refuse_turn(std::string_view message) {
  StreamJsonEmitter e = stream_json_emitter_new("", StreamSink::locked_standard_output);
  emit_error_result_line(e, message);
}

}  // namespace

// Takes the arguments after the mode word: the kind first, then strict pairs. For codex --cwd /w
// --tools 1 the index visits 1 and 3; without the final 1 the value for --tools is missing and the
// whole list is refused.
std::optional<AdapterArgs> parse_adapter_args(const std::vector<std::string>& after_mode) {
  if (after_mode.empty()) return std::nullopt;
  AdapterArgs a;
  a.brain = after_mode[0];
  for (std::size_t i = 1; i < after_mode.size(); i += 2) {
    if (i + 1 >= after_mode.size()) return std::nullopt;
    const std::string& flag = after_mode[i];
    const std::string& value = after_mode[i + 1];
    // A repeated flag overwrites its earlier value, except --add-dir, which collects every folder
    // in order.
    if (flag == "--cwd") a.cwd = value;
    else if (flag == "--add-dir") a.add_dirs.push_back(value);
    else if (flag == "--bin") a.bin = value;
    else if (flag == "--system") a.system = value;
    else if (flag == "--model") a.model = value;
    else if (flag == "--base") a.base = value;
    else if (flag == "--config") a.config = value;
    else if (flag == "--run") a.run = value;
    else if (flag == "--grants") a.grants = value;
    else if (flag == "--gate") a.gate = value;
    else if (flag == "--tools") a.tools = value == "1";
    else if (flag == "--sandbox") a.sandbox = value == "1";
    else if (flag == "--mcp") a.mcp = value == "1";
    else return std::nullopt;
  }
  return a;
}

// The inverse of parse_adapter_args once the mode word is taken off. A new field needs a line in
// both, or it is lost on the way to the adapter.
std::vector<std::string> adapter_arguments(const AdapterArgs& a) {
  std::vector<std::string> args = {std::string(MODE), a.brain, "--cwd", a.cwd};
  auto option = [&](std::string_view name, const std::optional<std::string>& value) {
    if (value) args.insert(args.end(), {std::string(name), *value});
  };
  auto flag = [&](std::string_view name, bool on) {
    // A switch that is off is left out, and the parser's default of false restores it.
    option(name, on ? std::optional<std::string>("1") : std::nullopt);
  };
  option("--bin", a.bin);
  option("--system", a.system);
  option("--model", a.model);
  option("--base", a.base);
  option("--config", a.config);
  option("--run", a.run);
  flag("--tools", a.tools);
  flag("--sandbox", a.sandbox);
  flag("--mcp", a.mcp);
  option("--grants", a.grants);
  option("--gate", a.gate);
  for (const std::string& folder : a.add_dirs) args.insert(args.end(), {"--add-dir", folder});
  return args;
}

std::optional<int> adapter_main(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != MODE) return std::nullopt;
  if (args.size() < 2) return bad_arguments();
  // The helper modes are matched before parsing, which would otherwise take their names for a
  // brain's kind.
  if (args[1] == "agy-hook") return gemini_hook_main();
  if (args[1] == "agy-mcp") return gemini_mcp_main();
  const auto parsed = parse_adapter_args({args.begin() + 1, args.end()});
  if (!parsed) return bad_arguments();
  // Outside a demo instance the demo kind gets no special treatment and goes on to the engine
  // lookup.
  if (parsed->brain == "demo" && core::is_demo_instance()) return demo_brain(parsed->cwd);
  if (const BrainEngine* engine = engine_of_adapter(parsed->brain)) return engine->adapter_body(*parsed);
  // The arguments were well formed, so the refusal is also written as a result line, where a
  // reader of the stream finds it.
  refuse_turn(fmt::format("no adapter for {}", parsed->brain));
  return 2;
}

std::string read_fd_to_end(int fd) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const auto n = core::sys::read_some(fd, buffer, sizeof buffer, "a pipe");
    if (!n || *n == 0) break;
    bytes.append(buffer, *n);
  }
  return bytes;
}

std::string read_system_prompt(const std::optional<std::string>& file) {
  if (!file) return "";
  auto text = core::read_text_or_error(*file);
  return text ? std::move(*text) : std::string();
}

// The thread keeps a plain pointer to the heartbeat, which the unique_ptr holds at a fixed
// address. The caller must call stop_status_heartbeat before letting go of it: destroying a thread
// that is still joinable ends the program.
Result<std::unique_ptr<StatusHeartbeat>> start_status_heartbeat(std::chrono::milliseconds every, int fd) {
  auto beat = std::make_unique<StatusHeartbeat>();
  StatusHeartbeat* state = beat.get();
  beat->thread = TAMLIX_TRY(core::start_thread("brain-heartbeat", [state, every, fd] {
    for (;;) {
      {
        std::unique_lock hold(state->lock);
        // Waits first, so a turn shorter than the interval writes no status line. A timeout gives
        // false and leads to a line; a stop gives true and ends the thread.
        if (state->wake.wait_for(hold, every, [state] { return state->stopped; })) return;
      }
      // Written without the heartbeat's own lock, so a stop never waits on standard output.
      write_stream_line(system_status_line("working"), fd);
    }
  }));
  return beat;
}

void stop_status_heartbeat(StatusHeartbeat& heartbeat) {
  {
    // Set under the lock so the stop can't fall between the thread's test of the flag and its
    // sleep, where the wake-up would be missed for a whole interval.
    std::lock_guard hold(heartbeat.lock);
    heartbeat.stopped = true;
  }
  heartbeat.wake.notify_all();
  // The test lets a second stop pass without joining twice.
  if (heartbeat.thread.joinable()) heartbeat.thread.join();
}

}  // namespace tamlix::brains
