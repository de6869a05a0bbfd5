// Reading a long queue the way the pages poll it: a QUEUE.md of 5,000 rows
// under day headings, every row with a full trailer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "lists/queue.hpp"

namespace {

void read_queue_5000_rows(benchmark::State& state) {
  // mkdtemp replaces the X's in place, so the pattern must be a writable string; afterwards tmpl
  // holds the real path, needed again for the clean-up.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tamlix-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("could not make a temporary folder");
    return;
  }
  const std::filesystem::path hq(tmpl);
  {
    // The enclosing block closes the stream, so the rows are flushed to the file before the first
    // read.
    std::ofstream out(hq / "QUEUE.md");
    out << "# Queue\n\nWhat you have asked for, oldest first.\n";
    static constexpr const char* statuses[] = {"queued", "dispatched", "done", "needs-owner", "failed"};
    for (int i = 0; i < 5000; ++i) {
      if (i % 100 == 0) out << fmt::format("\n## 2026-{:02}-{:02}\n\n", 1 + (i / 100) % 12, 1 + (i / 100) % 28);
      // Row 137 leaves 2 when divided by 5, so it is ticked and its status is done; its added
      // stamp is 2026-01-26T09:17:02Z and its project site4.
      out << fmt::format(
          "- [{}] make the landing page faster, request number {} with a few more words  <!-- status:{} "
          "added:2026-01-{:02}T09:{:02}:{:02}Z kind:request project:site{} by:owner -->\n",
          i % 5 == 2 ? "x" : " ", i, statuses[i % 5], 1 + i % 28, i % 60, (i / 60) % 60, i % 7);
    }
  }
  for (auto _ : state) {
    auto rows = tamlix::lists::read_queue(hq, 500, false);
    if (!rows) {
      state.SkipWithError(rows.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(rows->size());
  }
  // Reached after a failed read too, since the break only leaves the loop; the error code keeps a
  // failed removal from throwing.
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

BENCHMARK(read_queue_5000_rows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
