// The adapter's own work on a brain's stream: 10 MB of Antigravity
// stream-json and of Codex's JSON events, turned into the run's
// stream-json lines (no child; Codex's lines are written to /dev/null one
// write per line, as they go to the run's stream file).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "brains/codex_turn.hpp"
#include "brains/run_steps.hpp"
#include "brains/stream_json.hpp"

namespace {

using tamlix::core::json::Json;
// Both builders stop at the first whole round that reaches this size, so an input ends slightly
// over 10 MiB, never cut in the middle of a line.
constexpr std::size_t kTenMb = 10u * 1024 * 1024;

std::string agy_stream() {
  std::string out;
  // Each round adds a tool step with an even index and a words step with an odd one, so no step
  // index comes twice: i = 0 gives 0 and 1, i = 1 gives 2 and 3. Tool steps are ACTIVE for i = 0,
  // 3, 6 and DONE for the two between.
  for (std::int64_t i = 0; out.size() < kTenMb; ++i) {
    const Json tool = {{"event", "step_update"},
                       {"step_update", {{"step_index", i * 2}, {"state", i % 3 == 0 ? "ACTIVE" : "DONE"},
                                        {"step_type", "tool"},
                                        {"tool_info", {{"name", "run_command"},
                                                       {"args", {{"CommandLine", "ls -la src/brains"}}},
                                                       {"output", std::string(300, 'o')}}}}}};
    const Json words = {{"event", "step_update"},
                        {"step_update", {{"step_index", i * 2 + 1}, {"state", "ACTIVE"},
                                         {"step_type", "agent_response"},
                                         {"text_delta", "Looking at the folder and what it holds now. "}}}};
    out += tool.dump() + "\n" + words.dump() + "\n";
  }
  return out;
}

std::vector<std::string> codex_lines(std::size_t& bytes) {
  std::vector<std::string> lines;
  bytes = 0;
  // The size is checked only between rounds, so a command's started event is always followed by
  // its completed event with the same id.
  for (int i = 0; bytes < kTenMb; ++i) {
    const std::string id = "c" + std::to_string(i);
    for (const Json& event :
         {Json{{"type", "item.started"}, {"item", {{"type", "command_execution"}, {"id", id}, {"command", "rg -n turn src"}}}},
          Json{{"type", "item.completed"},
               {"item", {{"type", "command_execution"}, {"id", id}, {"command", "rg -n turn src"},
                         {"aggregated_output", std::string(300, 'r')}, {"exit_code", 0}}}},
          Json{{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", "Found the places."}}}}}) {
      lines.push_back(event.dump());
      // The stored lines have no newline; the extra one counts it, as it would stand in the
      // stream.
      bytes += lines.back().size() + 1;
    }
  }
  return lines;
}

void agy_stream_10mb(benchmark::State& state) {
  const std::string stream = agy_stream();
  for (auto _ : state) {
    // A fresh string for each pass keeps the output from growing over the passes; its allocations
    // are part of the measured time.
    std::string out;
    tamlix::brains::gemini_event_steps(out, stream);
    benchmark::DoNotOptimize(out);
  }
  // The rate is of input bytes read, not of the lines produced.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void codex_events_10mb(benchmark::State& state) {
  std::size_t bytes = 0;
  const std::vector<std::string> lines = codex_lines(bytes);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    // Emitter and outcome are made anew for each pass, so nothing gathered from one reading of the
    // events reaches the next.
    auto e = tamlix::brains::stream_json_emitter_new("", tamlix::brains::StreamSink::standard_output, null_fd);
    tamlix::brains::CodexOutcome outcome;
    for (const std::string& line : lines) tamlix::brains::codex_event_line(e, outcome, line);
    benchmark::DoNotOptimize(e.text);
  }
  ::close(null_fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(agy_stream_10mb)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(codex_events_10mb)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
