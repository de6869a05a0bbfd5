// One pass of the timer watch over 20 running timers, none of them due: the
// steady cost of the twice-a-second look (goal: under 0.2 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_home.hpp"
#include "core/files.hpp"
#include "timers/timer_store.hpp"
#include "turn/timer_watch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamlix;

// Times timer_watch_pass over a timers file written once, with the clock held at this instant.
// Since each timer fires at least 600 seconds after it, none comes due however long the loop runs.
// The hooks are stubs that answer with fixed values, so no window, sound or push is part of the
// figure.
constexpr std::int64_t kNow = 1'790'000'000;

// The static folder is filled on the first call and reused when the benchmark function is entered
// again.
const fs::path& timers_data() {
  static const fs::path dir = [] {
    const fs::path data = bench::bench_home("timer-watch") / "xdg" / "com.tamlix.app";
    timers::TimersFile file;
    for (int i = 0; i < 20; ++i) {
      timers::Timer t;
      t.id = timers::give_timer_id(file);
      // Every fourth entry, from 0, is a labelled reminder: 5 reminders and 15 timers.
      t.kind = i % 4 ? core::TimerKind::timer : core::TimerKind::reminder;
      t.label = i % 4 ? "" : "stretch";
      t.set_at = kNow - 60;
      t.fires_at = kNow + 600 + i * 60;
      // Only timers carry a length: for i = 1 it is 660 + 60 = 720 seconds.
      if (i % 4) t.secs = t.fires_at - t.set_at;
      file.timers.push_back(std::move(t));
    }
    (void)core::write_file_atomic(timers::timers_path(data), timers::write_timers(file).value());
    return data;
  }();
  return dir;
}

void BM_TimerWatchPass20(benchmark::State& state) {
  turn::TimerWatchHooks hooks;
  hooks.now = [] { return kNow; };
  hooks.popup_exists = [] { return false; };
  hooks.popup_is_up = [] { return false; };
  hooks.main_window = [] { return core::MainWindowReading{}; };
  hooks.show_popup = [] {};
  hooks.popup_chime = [] {};
  hooks.play_chime = [] { return std::string("off"); };
  hooks.start_ring = [](const fs::path&, double) -> Result<pid_t> { return fail("no ring in the figures"); };
  hooks.push = [](const fs::path&, const phone_apns::ApnsNote&) {};
  hooks.backstage = [] { return true; };
  turn::TimerWatch watch = turn::start_timer_watch(timers_data(), std::nullopt, kNow);
  turn::timer_watch_pass(watch, hooks);  // the first pass tells the phone what runs
  for (auto _ : state) turn::timer_watch_pass(watch, hooks);
}
BENCHMARK(BM_TimerWatchPass20)->Unit(benchmark::kMicrosecond);

}  // namespace
