// The live-sessions scan for a board of 50 running processes (goal: under
// 20 ms). None of them has a session file or a log of its own, so every
// look-up runs to its end: the dispatch record, the session file, /proc,
// HQ's reports and the Codex day folders (30 days with a rollout each).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"
#include "runs/live_sessions.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamlix;

struct Board {
  fs::path dir;
  std::vector<pid_t> children;
  Board() {
    char pattern[] = "/tmp/tamlix-sessions-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    fs::create_directories(dir / "HQ/Log/Reports");
    fs::create_directories(dir / "home/.viviro/sessions");
    for (int i = 0; i < 20; ++i)
      (void)core::write_file_atomic(dir / "HQ/Log/Reports" / ("2026-12-0" + std::to_string(i % 9 + 1) + "-r" +
                                                              std::to_string(i) + (i % 4 ? ".md" : ".agy.log")),
                                    "x\n");
    for (int d = 1; d <= 30; ++d) {
      const fs::path day = dir / "home/.codex/sessions/2026/11" / ((d < 10 ? "0" : "") + std::to_string(d));
      (void)core::write_file_atomic(day / "rollout-old.jsonl",
                                    "{\"type\":\"session_meta\",\"payload\":{\"timestamp\":\"2026-11-01T00:00:00Z\","
                                    "\"cwd\":\"/elsewhere\"}}\n");
    }
    for (int i = 0; i < 50; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      children.push_back(pid);
    }
  }
  ~Board() {
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_LiveSessionsOfFiftyProcesses(benchmark::State& state) {
  static Board board;
  const runs::AgentHomeDirs dirs{board.dir / "home/.viviro", board.dir / "home/.codex", fs::path()};
  const fs::path hq = board.dir / "HQ";
  for (auto _ : state) {
    int found = 0;
    for (pid_t pid : board.children)
      found += runs::live_session_log(dirs, hq, static_cast<std::uint32_t>(pid)) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LiveSessionsOfFiftyProcesses)->Unit(benchmark::kMillisecond);

}  // namespace
