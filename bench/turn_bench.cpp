// The turn engine's three figures, each a median (and p90) over single samples:
//   ask_to_brain_started        from dovrin_ask to the brain's process running,
//                               with 5,000 lines in transcript.jsonl
//   brain_delta_to_turn_delta   from the brain writing a text delta to the
//                               windows' dovrin://turn-delta event
//   read_transcript_view_50_of_50000
//                               what read_transcript runs: the newest 50 lines
//                               of a 50,000-line transcript
//   ask_reflex_to_her_line      from dovrin_ask with an Action Item to her
//                               answer's dovrin://transcript-appended, no brain
// The turns run for real against a temporary home (HOME and XDG_DATA_HOME point
// into it, TAMLIX_INSTANCE unset) with a seeded HQ and bench_brain standing in
// for viviro; it stamps the wall clock when it starts and before its delta.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/events.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/records_replies.hpp"
#include "hq/kit.hpp"
#include "hq/seed.hpp"
#include "turn/commands.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_state.hpp"

namespace {

namespace fs = std::filesystem;

std::int64_t wall_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

fs::path temp_folder() {
  std::string tmpl = (fs::temp_directory_path() / "tamlix-turn-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// `count` transcript lines as the program writes them: his message and her
// reply in turn, each pair one turn.
std::string transcript_text(std::size_t count) {
  std::string out;
  const std::int64_t start = 1767225600;
  for (std::size_t i = 0; i < count; ++i) {
    tamlix::core::Turn t;
    const std::uint64_t turn = i / 2 + 1;
    t.id = fmt::format("t{}-{}", (start + static_cast<std::int64_t>(i) * 30) * 1000000000LL, i);
    t.role = i % 2 == 0 ? "owner" : "dovrin";
    t.text = i % 2 == 0 ? fmt::format("can you check how the landing page build number {} went and tell me what broke", turn)
                        : fmt::format("build {} went through. two tests were slow (the sign-up form and the price "
                                      "table); nothing broke. i queued a look at the slow ones for tomorrow morning.",
                                      turn);
    t.ts = start + static_cast<std::int64_t>(i) * 30;
    t.turn_id = turn;
    if (i % 20 == 1) t.action_items = {fmt::format("a{}", turn)};
    // The record refuses only text that is not UTF-8, which none of these is.
    out += tamlix::core::json::write_compact(t).value_or("");
    out += '\n';
  }
  return out;
}

// One home for the whole program, made before the first turn starts a thread:
// the data folder with settings, an HQ laid out as the program lays one out,
// and bench_brain as viviro first on PATH.
struct BenchHome {
  fs::path root = temp_folder();
  fs::path data = root / "share" / "com.tamlix.app";
  fs::path hq = root / "HQ";
  fs::path bin = root / "bin";
  fs::path stamps = root / "stamps";
  std::string error;

  BenchHome() {
    if (root.empty()) {
      error = "could not make a temporary folder";
      return;
    }
    for (const fs::path& f : {data, bin, stamps, hq}) fs::create_directories(f);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    ::unsetenv("TAMLIX_INSTANCE");
    ::setenv("PATH", (bin.string() + ":/usr/local/bin:/usr/bin:/bin").c_str(), 1);
    ::setenv("BENCH_BRAIN_STAMPS", stamps.c_str(), 1);
    ::setenv("BENCH_BRAIN_DELTA_AFTER_MS", "100", 1);
    fs::copy_file(TAMLIX_BENCH_BRAIN, bin / "viviro");
    for (const auto& entry : tamlix::hq::HQ_SEED_ENTRIES) {
      if (entry.folder) {
        fs::create_directories(hq / entry.path);
      } else if (auto w = tamlix::core::write_file_atomic(hq / entry.path, tamlix::hq::seed_text(entry.path)); !w) {
        error = w.error();
      }
    }
    if (auto laid = tamlix::hq::lay_out_hq_machinery(hq); !laid) error = laid.error();
    const std::string settings = fmt::format(R"({{"hq_root":"{}","tamlix_root":"{}","theme":"system"}})",
                                             hq.string(), (root / "Code").string());
    if (auto w = tamlix::core::write_file_atomic(data / "settings.json", settings); !w) error = w.error();
  }
  ~BenchHome() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

BenchHome& bench_home() {
  static BenchHome home;
  return home;
}

// The wall clock of the first event of this name (and, when given, this text)
// for a turn, and the turn's end.
struct TurnWatch {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t turn = 0;
  std::optional<std::int64_t> delta_at;
  bool ended = false;
  std::uint64_t id = tamlix::core::add_event_listener([this](const std::string& name, const std::string& payload) {
    const std::int64_t now = wall_ns();
    if (name != "dovrin://turn-delta" && name != "dovrin://turn-ended") return;
    const auto p = nlohmann::ordered_json::parse(payload);
    std::lock_guard lock(mutex);
    if (p.value("turn_id", std::uint64_t{0}) != turn) return;
    if (name == "dovrin://turn-ended") ended = true;
    else if (!delta_at && p.value("text", "") == "Done.") delta_at = now;
    changed.notify_all();
  });

  TurnWatch() = default;
  TurnWatch(const TurnWatch&) = delete;
  TurnWatch& operator=(const TurnWatch&) = delete;
  ~TurnWatch() { tamlix::core::remove_event_listener(id); }

  void expect(std::uint64_t t) {
    std::lock_guard lock(mutex);
    turn = t;
    delta_at.reset();
    ended = false;
  }
  // Whether the turn ended within the time; then waits for the busy flag too.
  bool wait_ended(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, limit, [this] { return ended; })) return false;
    lock.unlock();
    for (int i = 0; i < 1000 && tamlix::turn::BUSY().load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return !tamlix::turn::BUSY().load();
  }
};

std::optional<std::int64_t> read_stamp(const fs::path& file) {
  std::ifstream in(file);
  long long v = 0;
  if (!(in >> v)) return std::nullopt;
  return v;
}

// One owner turn; the stamps of its brain as wall-clock nanoseconds, or an error.
struct TurnStamps {
  std::int64_t asked = 0;
  std::int64_t brain_started = 0;
  std::int64_t brain_delta = 0;
  std::int64_t heard_delta = 0;
};

std::optional<std::string> one_turn(TurnWatch& watch, TurnStamps& out) {
  BenchHome& home = bench_home();
  std::error_code ec;
  fs::remove(home.stamps / "started", ec);
  fs::remove(home.stamps / "delta", ec);
  out.asked = wall_ns();
  auto turn = tamlix::turn::dovrin_ask({.prompt = "how did the landing page build go?", .ask_id = std::nullopt});
  if (!turn) return turn.error();
  watch.expect(*turn);
  if (!watch.wait_ended(std::chrono::seconds(60))) return fmt::format("turn {} did not end", *turn);
  const auto started = read_stamp(home.stamps / "started");
  const auto delta = read_stamp(home.stamps / "delta");
  if (!started || !delta) return fmt::format("turn {} never started its brain", *turn);
  std::lock_guard lock(watch.mutex);
  if (!watch.delta_at) return fmt::format("turn {} sent no delta", *turn);
  out.brain_started = *started;
  out.brain_delta = *delta;
  out.heard_delta = *watch.delta_at;
  return std::nullopt;
}

double p90(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s.empty() ? 0.0 : s[std::min(s.size() - 1, static_cast<std::size_t>(0.9 * static_cast<double>(s.size())))];
}

// One owner turn per iteration, timed by `figure` of its stamps; with
// `transcript`, transcript.jsonl is put back to it before every turn (each
// turn's two appends would otherwise cut it to the store's cap).
template <class Figure>
void time_turns(benchmark::State& state, const std::string* transcript, Figure figure) {
  BenchHome& home = bench_home();
  if (!home.error.empty()) {
    state.SkipWithError(home.error.c_str());
    return;
  }
  TurnWatch watch;
  for (auto _ : state) {
    if (transcript)
      if (auto w = tamlix::core::write_file_atomic(home.data / "transcript.jsonl", *transcript); !w) {
        state.SkipWithError(w.error().c_str());
        break;
      }
    TurnStamps stamps;
    if (auto failed = one_turn(watch, stamps)) {
      state.SkipWithError(failed->c_str());
      break;
    }
    state.SetIterationTime(static_cast<double>(figure(stamps)) / 1e9);
  }
}

void ask_to_brain_started(benchmark::State& state) {
  static const std::string lines = transcript_text(5000);
  time_turns(state, &lines, [](const TurnStamps& s) { return s.brain_started - s.asked; });
}

void brain_delta_to_turn_delta(benchmark::State& state) {
  time_turns(state, nullptr, [](const TurnStamps& s) { return s.heard_delta - s.brain_delta; });
}

// Her line for an ask the reflexes answer at once: the wall clock of its
// dovrin://transcript-appended, taken by a listener.
struct HerLineWatch {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::int64_t> at;
  std::uint64_t id = tamlix::core::add_event_listener([this](const std::string& name, const std::string& payload) {
    const std::int64_t now = wall_ns();
    if (name != "dovrin://transcript-appended") return;
    const auto p = nlohmann::ordered_json::parse(payload);
    const auto& turn = p["turn"];
    if (turn.value("role", "") != "dovrin" || !turn.value("text", "").starts_with("added to your Action Items")) return;
    std::lock_guard lock(mutex);
    if (!at) at = now;
    changed.notify_all();
  });
  HerLineWatch() = default;
  HerLineWatch(const HerLineWatch&) = delete;
  HerLineWatch& operator=(const HerLineWatch&) = delete;
  ~HerLineWatch() { tamlix::core::remove_event_listener(id); }
};

void ask_reflex_to_her_line(benchmark::State& state) {
  BenchHome& home = bench_home();
  if (!home.error.empty()) return state.SkipWithError(home.error.c_str());
  HerLineWatch watch;
  int n = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(watch.mutex);
      watch.at.reset();
    }
    const std::int64_t asked = wall_ns();
    auto turn = tamlix::turn::dovrin_ask({.prompt = fmt::format("add call the plumber {} to my todo list", ++n),
                                          .ask_id = std::nullopt});
    if (!turn) return state.SkipWithError(turn.error().c_str());
    std::unique_lock lock(watch.mutex);
    if (!watch.changed.wait_for(lock, std::chrono::seconds(30), [&] { return watch.at.has_value(); }))
      return state.SkipWithError("no answer from the reflexes within 30 s");
    state.SetIterationTime(static_cast<double>(*watch.at - asked) / 1e9);
    lock.unlock();
    for (int i = 0; i < 1000 && tamlix::turn::BUSY().load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void read_transcript_view_50_of_50000(benchmark::State& state) {
  const fs::path data = temp_folder();
  if (data.empty()) {
    state.SkipWithError("could not make a temporary folder");
    return;
  }
  if (auto w = tamlix::core::write_file_atomic(data / "transcript.jsonl", transcript_text(50000)); !w) {
    state.SkipWithError(w.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto view = tamlix::turn::read_transcript_view(data, 50);
    if (!view || view->size() != 50) {
      state.SkipWithError(view ? "the view did not hold 50 lines" : view.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(view->data());
  }
  std::error_code ec;
  fs::remove_all(data, ec);
}

}  // namespace

// One sample per repetition, so the median and p90 are of single turns and calls.
BENCHMARK(ask_to_brain_started)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(25)
    ->ReportAggregatesOnly(true)->ComputeStatistics("p90", p90);
BENCHMARK(brain_delta_to_turn_delta)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(25)
    ->ReportAggregatesOnly(true)->ComputeStatistics("p90", p90);
BENCHMARK(ask_reflex_to_her_line)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(25)
    ->ReportAggregatesOnly(true)->ComputeStatistics("p90", p90);
BENCHMARK(read_transcript_view_50_of_50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
    ->Repetitions(25)->ReportAggregatesOnly(true)->ComputeStatistics("p90", p90);
