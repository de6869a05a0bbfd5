// Assembling one turn's context for a busy HQ: a QUEUE.md of 500 rows, 200
// Decisions and 300 Action Items, with the instructions file already current.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "context/turn_context.hpp"
#include "core/text.hpp"

namespace {

void build_turn_context_busy_hq(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tamlix-bench-XXXXXX").string();
  // mkdtemp writes the final name into the string itself, so the path is taken from it only
  // afterwards.
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("could not make a temporary folder");
    return;
  }
  const std::filesystem::path root(tmpl);
  const auto hq = root / "hq";
  const auto data = root / "data";
  std::filesystem::create_directories(hq / "Team");
  {
    std::ofstream(hq / "Team/VOICE.md") << "# VOICE — Dovrin\n\nDry.\n";
    // The named streams close at the end of this inner block, which puts their rows on disk before
    // the timed loop reads the files.
    std::ofstream queue(hq / "QUEUE.md");
    queue << "# Queue\n";
    static constexpr const char* statuses[] = {"queued", "dispatched", "done", "needs-owner", "failed"};
    // Ten days of 50 rows, each day opened by its heading, and 100 rows of each status. Row 123
    // falls on 2026-01-03 at 09:03 with the status needs-owner.
    for (int i = 0; i < 500; ++i) {
      if (i % 50 == 0) queue << fmt::format("\n## 2026-01-{:02}\n\n", 1 + i / 50);
      queue << fmt::format("- [ ] make the landing page faster, request number {}  <!-- status:{} added:2026-01-{:02}T09:{:02}:00Z "
                           "kind:request -->\n",
                           i, statuses[i % 5], 1 + i / 50, i % 60);
    }
    std::ofstream asks(hq / "ASKS.md");
    for (int i = 0; i < 200; ++i)
      asks << fmt::format("- [ ] Ship build {}? Why it matters: money. Recommend: yes  <!-- id:q-{} team:web state:open -->\n", i, i);
    std::ofstream todo(hq / "TODO.md");
    for (int i = 0; i < 300; ++i) todo << fmt::format("- [ ] Action item number {}  <!-- id:a-{} -->\n", i, i);
    std::ofstream(hq / "STATUS.json") << R"({"updated":"2026-01-31T08:00:00Z","teams":{"Web":{"state":"idle"}}})";
  }
  // Taken once, so every pass builds the context for the same moment.
  const std::int64_t now = tamlix::core::unix_now_secs();
  const tamlix::context::MessageCheck check{"what is on the queue?", ""};
  // A failure leaves the loop with break rather than return, so the folder is still removed below.
  for (auto _ : state) {
    auto built = tamlix::context::build_turn_context(data, hq, now, "", "", "", "", "", check);
    if (!built) {
      state.SkipWithError(built.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(built->block.data());
  }
  std::filesystem::remove_all(root);
}
// Each of the nine repetitions calls the function again and so lays out its own folder, outside
// the timed part.
BENCHMARK(build_turn_context_busy_hq)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
