/*
 * Runs the main-thread watcher against a small event loop on its own thread, with timings short
 * enough for a test. The watcher posts pings into the loop, and the loop's silence or answer
 * decides which lines are written. Notes on the running command reach the watcher through an
 * atomic, and its lines come back through a locked list. Ending the loop is what lets the watcher
 * return, so that has to happen before its thread is joined.
 */
#include "window/watchdog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "support/test_support.hpp"

using namespace tamlix::window;
using namespace std::chrono_literals;
using tamlix::test::eventually;

namespace {

// A stand-in event loop: one thread running posted tasks in order.
class FakeLoop {
 public:
  FakeLoop() : thread_([this] { run(); }) {}
  // Queued tasks are dropped, but one already running is finished first, because join waits for
  // it.
  ~FakeLoop() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      tasks_.clear();
    }
    changed_.notify_all();
    thread_.join();
  }
  bool post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    // Refusing tasks after the end keeps the queue empty, which run() relies on to return.
    if (ended_) return false;
    tasks_.push_back(std::move(task));
    changed_.notify_all();
    return true;
  }
  // Ends the loop; tasks still queued are dropped unrun.
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    tasks_.clear();
    changed_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return ended_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task runs unlocked so that it, or another thread, can call post() or end() meanwhile.
      lock.unlock();
      task();
      // Destroys the task's captures before the lock is taken again, so their destructors never
      // run under the mutex.
      task = nullptr;
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool ended_ = false;
  // Declared last because members are built in order: the thread starts using the mutex, the
  // condition and the queue at once.
  std::thread thread_;
};

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(const std::string& l) {
    std::lock_guard lock(mutex);
    lines.push_back(l);
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// The real timing scaled down: a ping every 100 ms, silence of 1 s is a
// stall, an answer after 1 s is late.
MainWatch scaled(FakeLoop& loop, Lines& lines, std::atomic<int>& command_state) {
  MainWatch w;
  w.post = [&loop](std::function<void()> t) { return loop.post(std::move(t)); };
  w.read_notes = [&command_state] {
    int s = command_state.load();
    if (s == 1) return CommandNotes{"slow_command", ""};
    if (s == 2) return CommandNotes{"", "slow_command"};
    return CommandNotes{};
  };
  w.write_line = [&lines](const std::string& l) { lines.add(l); };
  w.pause = 100ms;
  w.stalled = 1000ms;
  w.late = 1000ms;
  w.wait_step = 100ms;
  return w;
}

}  // namespace

TEST(WindowWatchdog, DescribesWhatTheMainThreadIsDoing) {
  EXPECT_EQ(describe_main_thread_work({"read_queue", ""}), "running read_queue");
  // A running command wins over the last slow one when both are set.
  EXPECT_EQ(describe_main_thread_work({"read_queue", "other"}), "running read_queue");
  EXPECT_EQ(describe_main_thread_work({"", ""}), "in no plain command");
  EXPECT_EQ(describe_main_thread_work({"", "apps_list"}), "in no plain command (last slow one: apps_list)");
}

TEST(WindowWatchdog, ClockTextIsHoursMinutesSecondsAndZ) {
  std::string t = utc_clock_now();
  ASSERT_EQ(t.size(), 9u);
  EXPECT_EQ(t[2], ':');
  EXPECT_EQ(t[5], ':');
  EXPECT_EQ(t[8], 'Z');
}

TEST(WindowWatchdog, StalledCommandGetsOneNotAnsweringLineThenTheAnsweredLine) {
  Lines lines;
  std::atomic<int> command{0};
  std::atomic<bool> stop{false};
  {
    FakeLoop loop;
    auto watch = scaled(loop, lines, command);
    // A ping is sent once the one before it was answered and its lines written.
    std::atomic<int> pings{0};
    // The capture copies the old post before the assignment replaces it, so the wrapper calls the
    // loop and not itself.
    watch.post = [&pings, post = watch.post](std::function<void()> t) {
      ++pings;
      return post(std::move(t));
    };
    std::thread watcher([&] { watch_main_thread(watch); });
    // EXPECT is used until the join, since an ASSERT would return early and destroy a joinable
    // thread, which terminates the process.
    EXPECT_TRUE(eventually([&] { return pings >= 3; }, 30s));
    EXPECT_TRUE(lines.copy().empty()) << "prompt answers write nothing";
    // A command holds the main thread for 2.6 s.
    loop.post([&] {
      // The first line should be written during the sleep and name the command as running. The
      // second comes after it, when the state is already 2. A ping may be posted a little after
      // the sleep begins, so its wait can be shorter than 2.6 s, and the check below accepts any
      // "2." value.
      command = 1;
      std::this_thread::sleep_for(2600ms);
      command = 2;
    });
    // Its answered line, then two pings more: the first of them was prompt.
    EXPECT_TRUE(eventually([&] { return lines.copy().size() >= 2; }, 30s));
    const int answered = pings;
    EXPECT_TRUE(eventually([&] { return pings >= answered + 2; }, 30s));
    loop.end();
    watcher.join();
  }
  auto got = lines.copy();
  ASSERT_EQ(got.size(), 2u) << (got.empty() ? "" : got[0]);
  EXPECT_TRUE(got[0].starts_with("main thread: not answering for 1 s at ")) << got[0];
  EXPECT_TRUE(got[0].ends_with(", running slow_command")) << got[0];
  EXPECT_TRUE(got[1].starts_with("main thread: answered after 2.")) << got[1];
  EXPECT_NE(got[1].find(", in no plain command (last slow one: slow_command) (this watcher overslept 0."),
            std::string::npos)
      << got[1];
}

TEST(WindowWatchdog, EndsWhenThePostIsRefusedOrThePingDropped) {
  Lines lines;
  MainWatch refused;
  refused.post = [](std::function<void()>) { return false; };
  refused.read_notes = [] { return CommandNotes{}; };
  refused.write_line = [&](const std::string& l) { lines.add(l); };
  refused.pause = 10ms;
  // Runs on the test's own thread, so returning at all is the result; a watcher that missed the
  // refusal would hang here.
  watch_main_thread(refused);  // returns

  MainWatch dropped = refused;
  dropped.post = [](std::function<void()> task) {
    // Post still reports success, so the destroyed ping is the watcher's one sign that no answer
    // will come.
    task = nullptr;  // the loop drops the ping unrun
    return true;
  };
  watch_main_thread(dropped);  // returns
  EXPECT_TRUE(lines.copy().empty());
}
