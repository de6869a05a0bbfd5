#include "brains/adapter.hpp"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "brains/demo_brain.hpp"
#include "brains/stream_json.hpp"
#include "core/data_dir.hpp"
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

// The brains whose turns are not built yet still end with their one result
// line, so the turn engine tells the owner instead of waiting.
std::optional<std::string_view> unbuilt_brain(std::string_view kind) {
  if (kind == "codex") return "Codex";
  if (kind == "agy") return "Antigravity (Gemini)";
  if (kind == "openai") return "The endpoint brain";
  return std::nullopt;
}

// Antigravity's pre-tool hook must never let a call through unchecked: until
// its guard is built here, every call is refused.
int agy_hook_refusal() {
  const std::string line =
      R"({"decision":"deny","reason":"Tamlix's guard for Antigravity is not in this build yet, so nothing ran. Tell him."})"
      "\n";
  std::lock_guard hold(standard_output_lock());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace

std::optional<AdapterArgs> parse_adapter_args(const std::vector<std::string>& after_mode) {
  if (after_mode.empty()) return std::nullopt;
  AdapterArgs a;
  a.brain = after_mode[0];
  for (std::size_t i = 1; i < after_mode.size(); i += 2) {
    if (i + 1 >= after_mode.size()) return std::nullopt;
    const std::string& flag = after_mode[i];
    const std::string& value = after_mode[i + 1];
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

std::optional<int> adapter_main(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != MODE) return std::nullopt;
  if (args.size() < 2) return bad_arguments();
  if (args[1] == "agy-hook") return agy_hook_refusal();
  if (args[1] == "agy-mcp") {
    const std::string line = fmt::format("tamlix {}: the agy-mcp bridge is not in this build yet.\n", MODE);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  const auto parsed = parse_adapter_args({args.begin() + 1, args.end()});
  if (!parsed) return bad_arguments();
  if (parsed->brain == "demo" && core::is_demo_instance()) return demo_brain(parsed->cwd);
  if (const auto name = unbuilt_brain(parsed->brain)) {
    refuse_turn(fmt::format("{} turns are not in this build yet.", *name));
    return 1;
  }
  refuse_turn(fmt::format("no adapter for {}", parsed->brain));
  return 2;
}

Result<std::unique_ptr<StatusHeartbeat>> start_status_heartbeat(std::chrono::milliseconds every, int fd) {
  auto beat = std::make_unique<StatusHeartbeat>();
  StatusHeartbeat* state = beat.get();
  beat->thread = TAMLIX_TRY(core::start_thread("brain-heartbeat", [state, every, fd] {
    for (;;) {
      {
        std::unique_lock hold(state->lock);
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
    std::lock_guard hold(heartbeat.lock);
    heartbeat.stopped = true;
  }
  heartbeat.wake.notify_all();
  if (heartbeat.thread.joinable()) heartbeat.thread.join();
}

}  // namespace tamlix::brains
