// Listing the runs as the run views and the guard do: 2,000 run folders, each
// with a full record (a ledger passage, links, a finished outcome).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/run_records.hpp"
#include "runs/run_meta.hpp"

namespace {

// Fills a fresh temporary folder through write_run_meta, then times core::list_runs alone over it.
// The records are written before the timed loop and the loop only reads, so each iteration lists
// the same 2,000 folders. A record that can't be written ends the benchmark with an error instead
// of a figure for a smaller listing.
void list_runs_2000_folders(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tamlix-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("could not make a temporary folder");
    return;
  }
  const std::filesystem::path data(tmpl);
  for (int i = 0; i < 2000; ++i) {
    tamlix::core::RunMeta m;
    // Both halves of the id grow with i, so no two records share one: 1760000000-1, then
    // 1760000060-2.
    m.run_id = fmt::format("{}-{}", 1760000000 + i * 60, i + 1);
    m.turn_id = static_cast<std::uint64_t>(i + 1);
    m.prompt = fmt::format("look at the landing page and tell me what slows it down, request {}", i);
    m.brain = i % 3 == 0 ? "codex" : "viviro";
    m.predicted_speed = "quick";
    m.predicted_basis = "a question about one page";
    m.pid = static_cast<std::uint32_t>(10000 + i);
    m.started_at = 1760000000 + i * 60;
    m.status = "finished";
    m.session_id = fmt::format("sess-{:08}", i);
    m.outcome = "ok";
    m.text = "The hero image is 4 MB; the fonts load twice. Both are fixed in the branch.";
    m.finished_at = m.started_at + 40;
    m.cost_usd = 0.031;
    m.num_turns = 6;
    m.detail = "she answered";
    m.ledger = {{static_cast<std::uint64_t>(i), 0.82, "note", std::string("2026-01-02"), "notes/site.md",
                 "the landing page keeps its hero image large", false}};
    m.links = std::vector<tamlix::core::TurnLink>{};
    m.links_read = 1;
    if (!tamlix::runs::write_run_meta(data, m)) {
      state.SkipWithError("could not write a record");
      return;
    }
  }
  for (auto _ : state) {
    auto runs = tamlix::core::list_runs(data);
    // A listing that dropped records would look faster than it is, so a wrong count voids the
    // figure. Leaving by break still reaches the cleanup below.
    if (runs.size() != 2000) {
      state.SkipWithError("not every record was listed");
      break;
    }
    benchmark::DoNotOptimize(runs.data());
  }
  // With an error code given, a failed removal does not throw after the timing is done.
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

BENCHMARK(list_runs_2000_folders)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
