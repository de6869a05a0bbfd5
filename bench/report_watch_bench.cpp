// One report watcher pass over a Log/Reports of 5,000 reports, as it runs
// every 2 s once the folder is known: one listing, one metadata call per
// report, and the one report that landed since the last pass read and announced.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/settings.hpp"
#include "core/text.hpp"
#include "turn/report_decision.hpp"
#include "turn/report_watch.hpp"

namespace {

namespace fs = std::filesystem;

// state.range(0): 1 when a new report lands before each pass, 0 for a pass that finds nothing new.
void report_watch_pass_5000(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "tamlix-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("could not make a temporary folder");
    return;
  }
  const fs::path root(tmpl), data = root / "data", home = root / "home", hq = root / "hq";
  const fs::path reports = hq / "Log" / "Reports";
  fs::create_directories(reports);
  fs::create_directories(home);
  tamlix::core::Settings settings = tamlix::core::load_settings(data, home);
  settings.hq_root = hq.string();
  if (!tamlix::core::save_settings(data, settings)) {
    state.SkipWithError("could not write the settings");
    return;
  }
  for (int i = 0; i < 5000; ++i) {
    std::ofstream out(reports / fmt::format("2026{:02}{:02}-{:02}{:02}-web-task-{}.md", 1 + i % 12, 1 + i % 28,
                                            i % 24, i % 60, i));
    out << "# web team — 2026-10-31 14:05\n\n## Brief\n\nFix it.\n\n## Reply\n\nDone: fixed it.\n";
  }
  tamlix::turn::WatchHooks hooks;
  hooks.decide = [](const fs::path&, const std::string&, std::uint32_t depth) {
    return tamlix::turn::decide_from_facts({.depth = depth});
  };
  hooks.start_chain = [](const auto&, const auto&, bool, const auto&) {};
  tamlix::turn::WatchState watch = tamlix::turn::start_watch_life(data);
  const std::int64_t later = tamlix::core::unix_now_secs() + 10;
  tamlix::turn::report_watch_pass(watch, data, home, hooks, later);  // primes
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (state.range(0) == 1) {
      std::ofstream out(reports / fmt::format("20270101-0000-web-new-{}.md", n++));
      out << "# web team\n\n## Brief\n\nMore.\n\n## Reply\n\nDone: more.\n";
    }
    state.ResumeTiming();
    auto announced = tamlix::turn::report_watch_pass(watch, data, home, hooks, later);
    benchmark::DoNotOptimize(announced);
  }
  fs::remove_all(root);
}
BENCHMARK(report_watch_pass_5000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
