// One pass of the timers thread over 20 timers still counting down: the file
// read, the look for due and old rows, the windows and the phone told nothing
// new (goal: under 0.2 ms a pass, the thread's twice-a-second cost).
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "core/result.hpp"
#include "timers/timer_ops.hpp"
#include "turn/timer_watch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamlix;

struct TwentyTimers {
  fs::path root;
  std::int64_t now = 1'767'348'000;
  TwentyTimers() {
    std::string pattern = (fs::temp_directory_path() / "tamlix-timer-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    for (int i = 0; i < 20; ++i) {
      core::SetSpec spec;
      spec.kind = core::TimerKind::timer;
      spec.label = fmt::format("item {}", i);
      spec.fires_at = now + 600 + 60 * i;
      spec.secs = 600 + 60 * i;
      if (!timers::set_timer(root, spec, now)) std::abort();
    }
  }
  ~TwentyTimers() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void timer_watch_pass_20(benchmark::State& state) {
  TwentyTimers t;
  turn::TimerWatchHooks hooks;
  hooks.now = [&t] { return t.now; };
  hooks.popup_exists = [] { return false; };
  hooks.popup_is_up = [] { return false; };
  hooks.main_window = [] { return core::MainWindowReading{}; };
  hooks.show_popup = [] {};
  hooks.popup_chime = [] {};
  hooks.play_chime = [] { return std::string("played"); };
  hooks.start_ring = [](const fs::path&, double) -> Result<pid_t> { return 0; };
  hooks.push = [](const fs::path&, const phone_apns::ApnsNote&) {};
  hooks.backstage = [] { return false; };
  turn::TimerWatch watch = turn::start_timer_watch(t.root, std::nullopt, t.now);
  turn::timer_watch_pass(watch, hooks);  // the first pass tells the phone what is pending
  for (auto _ : state) {
    turn::timer_watch_pass(watch, hooks);
    benchmark::DoNotOptimize(watch.pending);
  }
  if (!watch.pending || watch.pending->size() != 20) state.SkipWithError("the watch did not see the 20 timers");
}

BENCHMARK(timer_watch_pass_20)->Unit(benchmark::kMicrosecond);

}  // namespace
