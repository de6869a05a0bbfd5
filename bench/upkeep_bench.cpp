// Usage, limits and storage at the sizes the owner's machine reaches: the
// usage list over 2,000 run records, the plan limits over 30 Codex session
// logs of 4 MiB, and the storage report over an HQ of 60,000 folders.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/run_records.hpp"
#include "runs/run_meta.hpp"
#include "upkeep/disk_care.hpp"
#include "upkeep/plan_limits.hpp"
#include "upkeep/usage.hpp"

namespace {

namespace fs = std::filesystem;

// Gives each benchmark its own empty folder, or nothing when it can't be made. mkdtemp overwrites
// the six X's in the buffer it is given, so the template is a writable string and the final path
// is read back from it.
std::optional<fs::path> temp_folder() {
  std::string tmpl = (fs::temp_directory_path() / "tamlix-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return std::nullopt;
  return fs::path(tmpl);
}

// The parent folders are made first because an ofstream creates a file but no folders.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void read_usage_2000_runs(benchmark::State& state) {
  const auto data = temp_folder();
  if (!data) return state.SkipWithError("could not make a temporary folder");
  for (int i = 0; i < 2000; ++i) {
    tamlix::core::RunMeta m;
    // Start times lie 60 s apart and the counter rises with them, so no two ids are equal: i = 0
    // gives 1760000000-1, i = 1 gives 1760000060-2.
    m.run_id = fmt::format("{}-{}", 1760000000 + i * 60, i + 1);
    m.turn_id = static_cast<std::uint64_t>(i + 1);
    m.prompt = fmt::format("look at the landing page and tell me what slows it down,\n request {}", i);
    // Records of both kinds are mixed: i = 0, 3, 6 and so on give 667 codex runs, the other 1,333
    // are viviro.
    m.brain = i % 3 == 0 ? "codex" : "viviro";
    m.predicted_speed = "conversation";
    m.started_at = 1760000000 + i * 60;
    m.status = "finished";
    m.cost_usd = 0.031;
    m.num_turns = 6;
    if (!tamlix::runs::write_run_meta(*data, m)) return state.SkipWithError("could not write a record");
    write(*data / "runs" / m.run_id / "stream.jsonl",
          R"({"type":"system","subtype":"init","model":"viviro-opus-5-5","tools":["Bash","Read"]})" "\n");
  }
  // Only the loop is timed, not the writing above. DoNotOptimize keeps the compiler from dropping
  // a call whose result nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(tamlix::upkeep::usage_of_runs(*data, 1760000000, 50));
  fs::remove_all(*data);
}
BENCHMARK(read_usage_2000_runs)->Unit(benchmark::kMillisecond);

void read_plan_limits_30_logs_of_4_mib(benchmark::State& state) {
  const auto home = temp_folder();
  if (!home) return state.SkipWithError("could not make a temporary folder");
  // Points at the folder the logs go into below; the final 1 replaces a value the environment
  // already had.
  setenv("CODEX_HOME", (*home / ".codex").c_str(), 1);
  const std::string filler =
      R"({"timestamp":"2026-12-01T10:00:00Z","type":"response_item","payload":{"type":"message","content":"a line of the session's own talk"}})"
      "\n";
  std::string log;
  while (log.size() < 4 * 1024 * 1024) log += filler;
  // The one line with limits comes after 4 MiB of filler, so a reader that starts at the front
  // passes all of it first.
  log += R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":{"limit_id":"codex","plan_type":"plus","primary":{"used_percent":30,"window_minutes":300,"resets_at":1767000000},"secondary":{"used_percent":12,"window_minutes":10080}}}})"
         "\n";
  // Days run from 01 to 28, so i = 28 and 29 fall on 01 and 02 again; the number in the file name
  // keeps those logs apart.
  for (int i = 0; i < 30; ++i) write(*home / ".codex" / "sessions" / "2026" / "12" / fmt::format("{:02}", i % 28 + 1) /
                                         fmt::format("rollout-{:02}.jsonl", i),
                                     log);
  for (auto _ : state) benchmark::DoNotOptimize(tamlix::upkeep::read_codex_limits(*home));
  // The variable belongs to the whole process and would otherwise reach the benchmarks that run
  // after this one.
  unsetenv("CODEX_HOME");
  fs::remove_all(*home);
}
BENCHMARK(read_plan_limits_30_logs_of_4_mib)->Unit(benchmark::kMillisecond);

void storage_report_hq_of_60000_folders(benchmark::State& state) {
  const auto home = temp_folder();
  if (!home) return state.SkipWithError("could not make a temporary folder");
  const fs::path hq = *home / "Tamlix";
  // 60 projects of 1,000 folders each, a node_modules in every tenth.
  for (int p = 0; p < 60; ++p) {
    const fs::path project = hq / "Teams" / fmt::format("p{:02}", p);
    write(project / "package.json", "{}");
    // 10 src folders with 100 m folders each make 1,000 per project, and 60,000 over the 60
    // projects.
    for (int a = 0; a < 10; ++a)
      for (int b = 0; b < 100; ++b) fs::create_directories(project / fmt::format("src{}", a) / fmt::format("m{:03}", b));
    // Projects 0, 10, 20, 30, 40 and 50 get a 2 MiB file, 12 MiB in all.
    if (p % 10 == 0) write(project / "node_modules" / "x" / "index.js", std::string(2 * 1024 * 1024, 'x'));
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(tamlix::upkeep::storage_report(hq, *home, {}, {}, std::nullopt));
  fs::remove_all(*home);
}
// A fixed count of three passes, in place of the number the library would choose by itself.
BENCHMARK(storage_report_hq_of_60000_folders)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
