// The overnight feed over a busy night: 399 board events (a board of 400 is
// cut, and a cut board is read afresh every time), 400 delegations and 60
// reports, read cold (gathered anew each time) and from the kept gathering
// the Overview's five-second poll meets (goals: under 30 ms and under 2 ms).
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "reports/overnight.hpp"
#include "reports/status_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamlix;

constexpr const char* kTeams[] = {"Web", "Api", "Ops", "Mail", "Data"};

// The log's own stamp: local wall time to the minute.
std::string log_stamp(std::int64_t at) {
  const std::string wall = core::utc_stamp(at + core::local_utc_offset(at));
  return wall.substr(0, 10) + " " + wall.substr(11, 5);
}

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

struct NightHq {
  fs::path root, hq;
  std::int64_t now = core::unix_now_secs();
  NightHq() {
    std::string pattern = (fs::temp_directory_path() / "tamlix-overnight-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    hq = root / "hq";
    reports::StatusFile board;
    board.updated = core::utc_stamp(now);
    for (int e = 0; e < 399; ++e) {
      core::StatusEvent ev;
      ev.ts = core::utc_stamp(now - 90 * e);
      ev.team = kTeams[e % 5];
      ev.agent = fmt::format("agent-{}", e % 7);
      ev.event = e % 3 == 0 ? "dispatch" : e % 3 == 1 ? "progress" : "report";
      ev.text = fmt::format("work item {} for the {} team", e, kTeams[e % 5]);
      if (e % 3 == 2 && e < 180) ev.report = fmt::format("Log/Reports/r{:03}.md", e / 3);
      board.events.push_back(ev);
    }
    put(hq / "STATUS.json", core::json::write_pretty(board).value());
    std::string log = "# Delegations\n\n";
    for (int i = 0; i < 400; ++i)
      log += fmt::format("## {} | {} | DONE | \"delegated item {}\"\nSession: s-{}\nResult: see Log/Reports/r{:03}.md\n\n",
                         log_stamp(now - 100 * i), kTeams[i % 5], i, i, i % 60);
    put(hq / "Log" / "DELEGATIONS.md", log);
    for (int r = 0; r < 60; ++r)
      put(hq / "Log" / "Reports" / fmt::format("r{:03}.md", r),
          fmt::format("# {} team\n\nRequest: report {}\n\n## Reply\n\nDone: report {} is done.\nCost: $0.{:02}\n",
                      kTeams[r % 5], r, r, r));
  }
  ~NightHq() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const NightHq& night() {
  static const NightHq made;
  return made;
}

void overnight_cold(benchmark::State& state) {
  const NightHq& n = night();
  for (auto _ : state) benchmark::DoNotOptimize(reports::read_overnight_uncached(n.hq, n.now - 30 * 86400, 500).value().size());
}
void overnight_cached(benchmark::State& state) {
  const NightHq& n = night();
  (void)reports::read_overnight(n.hq, n.now - 30 * 86400, 500);
  for (auto _ : state) benchmark::DoNotOptimize(reports::read_overnight(n.hq, n.now - 86400, 20).value().size());
}

BENCHMARK(overnight_cold)->Unit(benchmark::kMillisecond);
BENCHMARK(overnight_cached)->Unit(benchmark::kMillisecond);

}  // namespace
