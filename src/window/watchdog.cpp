#include "window/watchdog.hpp"

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/threads.hpp"

namespace tamlix::window {
namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: stands still while the machine sleeps

// One ping: the main thread's end signals it, or closes it by being dropped.
struct Ping {
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  bool closed = false;
};

struct PingSender {
  std::shared_ptr<Ping> ping;
  explicit PingSender(std::shared_ptr<Ping> p) : ping(std::move(p)) {}
  PingSender(const PingSender&) = delete;
  PingSender& operator=(const PingSender&) = delete;
  void send() {
    std::lock_guard lock(ping->mutex);
    ping->answered = true;
    ping->changed.notify_all();
  }
  ~PingSender() {
    std::lock_guard lock(ping->mutex);
    ping->closed = true;
    ping->changed.notify_all();
  }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::string describe_main_thread_work(const CommandNotes& notes) {
  if (!notes.current.empty()) return fmt::format("running {}", notes.current);
  if (notes.last_slow.empty()) return "in no plain command";
  return fmt::format("in no plain command (last slow one: {})", notes.last_slow);
}

std::string utc_clock_now() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &parts) == nullptr) return {};
  char text[16];
  std::size_t n = std::strftime(text, sizeof text, "%H:%M:%SZ", &parts);
  return std::string(text, n);
}

void watch_main_thread(const MainWatch& watch) {
  for (;;) {
    auto before = Clock::now();
    if (!core::sleep_unless_quitting(std::chrono::duration_cast<std::chrono::milliseconds>(watch.pause))) return;
    auto slept = Clock::now() - before;
    auto overslept = slept > watch.pause ? slept - watch.pause : Clock::duration::zero();

    auto ping = std::make_shared<Ping>();
    auto sent_at = Clock::now();
    auto sender = std::make_shared<PingSender>(ping);
    // The task owns the only sender: running it answers, dropping it closes.
    bool posted = watch.post([sender = std::move(sender)]() mutable {
      sender->send();
      sender.reset();
    });
    if (!posted) return;

    bool told_stall = false;
    std::unique_lock lock(ping->mutex);
    for (;;) {
      ping->changed.wait_for(lock, watch.wait_step, [&] { return ping->answered || ping->closed; });
      if (ping->answered) break;
      // A ping posted as the run ends is never answered.
      if (ping->closed || core::quitting()) return;
      auto silent = Clock::now() - sent_at;
      if (!told_stall && silent >= watch.stalled) {
        told_stall = true;
        lock.unlock();
        watch.write_line(fmt::format("main thread: not answering for {} s at {}, {}",
                                     std::chrono::duration_cast<std::chrono::seconds>(watch.stalled).count(),
                                     utc_clock_now(), describe_main_thread_work(watch.read_notes())));
        lock.lock();
      }
    }
    lock.unlock();
    auto took = Clock::now() - sent_at;
    if (took >= watch.late) {
      watch.write_line(fmt::format(
          "main thread: answered after {:.1f} s at {}, {} (this watcher overslept {:.1f} s before asking)",
          seconds(took), utc_clock_now(), describe_main_thread_work(watch.read_notes()), seconds(overslept)));
    }
  }
}

}  // namespace tamlix::window
