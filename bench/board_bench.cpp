// The work board's poll: reading a STATUS.json of 40 teams and 60 events and
// building the whole board from it (goal: under 5 ms). Half the teams have a
// live dispatch session; the processes are gone, as on a board left behind,
// so every process check runs to its end.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "reports/status_file.hpp"
#include "runs/work_board.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamlix;

// The HQ folder, removed when the program ends.
struct BenchHq {
  fs::path dir;
  ~BenchHq() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

fs::path board_hq(std::int64_t now) {
  static const BenchHq hq{[now] {
    char pattern[] = "/tmp/tamlix-board-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    reports::StatusFile board;
    board.updated = core::utc_stamp(now);
    for (int t = 0; t < 40; ++t) {
      const std::string key = "Team" + std::to_string(t);
      reports::TeamStatus team;
      team.state = t % 2 ? "running" : "idle";
      team.heartbeat = core::utc_stamp(now - 30);
      team.live.emplace();
      if (t % 2) {
        reports::LiveSession s;
        s.pid = static_cast<std::uint32_t>(4'000'000 + t);
        s.seen = s.since = core::utc_stamp(now - 600 - t);
        s.task = "work item " + std::to_string(t) + " with a long enough description";
        s.project = "project-" + std::to_string(t % 7);
        s.origin = "dispatch";
        team.live->emplace(std::to_string(s.pid), s);
      }
      board.teams[key] = team;
    }
    for (int e = 0; e < 60; ++e) {
      core::StatusEvent ev;
      ev.ts = core::utc_stamp(now - 20 * e);
      ev.team = "Team" + std::to_string(e % 40);
      ev.event = e % 3 == 0 ? "dispatch" : e % 3 == 1 ? "report" : "died";
      ev.text = "work item " + std::to_string(e % 40) + " with a long enough description";
      if (ev.event == "report") ev.report = "Log/Reports/20260924-1005-Team" + std::to_string(e % 40) + "-x.md";
      board.events.push_back(ev);
    }
    const std::string text = core::json::write_pretty(board).value();
    (void)core::write_file_atomic(dir / "STATUS.json", text);
    return dir;
  }()};
  return hq.dir;
}

void BM_ReadStatusAndComputeWork(benchmark::State& state) {
  const std::int64_t now = core::unix_now_secs();
  const fs::path hq = board_hq(now);
  for (auto _ : state) {
    reports::LiveWork work = runs::compute_work_at(hq, now);
    benchmark::DoNotOptimize(work);
  }
}
BENCHMARK(BM_ReadStatusAndComputeWork)->Unit(benchmark::kMillisecond);

}  // namespace
