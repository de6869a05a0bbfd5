// His calendar's read: calendar_events over a store of 2,000 events, a year
// wide, sorted, copies dropped and cut to 400 (goal: under 20 ms).
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "calendar/calendar.hpp"
#include "core/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamlix;

struct BenchData {
  fs::path dir;
  // Runs at program exit, since the one instance is a static; the error_code form keeps a failed
  // removal from throwing out of the destructor.
  ~BenchData() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& calendar_data() {
  // The static is filled once, so repeated calls by the benchmark library reuse one store.
  static const BenchData data{[] {
    char pattern[] = "/tmp/tamlix-calendar-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    calendar::CalendarFile file = calendar::read_calendar_file(dir).value();
    for (int i = 0; i < 2000; ++i) {
      calendar::StoredEvent e;
      e.id = "local:event-" + std::to_string(i);
      e.title = "Meeting about item " + std::to_string(i);
      // Starts lie 15,000 s apart and each event lasts 1,800 s, so none overlap; 2,000 of them
      // cover 30,000,000 s, about 347 days.
      e.start = 1'790'000'000 + static_cast<std::int64_t>(i) * 15'000;
      e.end = e.start + 1800;
      e.location = i % 3 ? "Room " + std::to_string(i % 40) : "https://acme.zoom.us/j/" + std::to_string(i);
      e.calendar_id = "local";
      file.events.push_back(std::move(e));
    }
    (void)core::write_file_atomic(calendar::calendar_store_path(dir), core::json::write_pretty(file));
    return dir;
  }()};
  return data.dir;
}

void BM_CalendarEvents2000(benchmark::State& state) {
  const fs::path& dir = calendar_data();
  for (auto _ : state) {
    // The window opens exactly at the first event's start.
    auto events = calendar::calendar_events(dir, 1'790'000'000, 1'790'000'000 + calendar::kMaxReadSpan);
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_CalendarEvents2000)->Unit(benchmark::kMillisecond);

}  // namespace
