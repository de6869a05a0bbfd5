/*
 * Checks that a thread carries its full name, stack size and priority, and that spread work
 * handles each item once. The bodies run on other threads and write into the test's locals, so
 * each test waits on a latch, a join, a future or the call's own return before it reads them.
 * Latches also hold a thread inside its body while the list of running names is taken. Priority is
 * measured from a child process, since a child inherits the niceness of the thread that starts it.
 */
#include "core/threads.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/script_run.hpp"

using namespace tamlix::core;

TEST(Threads, NamedThreadKeepsItsFullNameAndIsListedWhileRunning) {
  // The first latch proves that the body has begun, the second keeps it from ending. Without the
  // second, the thread could be gone before the list is read.
  std::latch started(1), release(1);
  std::string seen;
  auto t = start_thread("a-rather-long-thread-name", [&] {
    seen = current_thread_name();
    started.count_down();
    release.wait();
  });
  ASSERT_TRUE(t.has_value()) << t.error();
  started.wait();
  auto names = running_thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "a-rather-long-thread-name"), names.end());
  release.count_down();
  t->join();
  EXPECT_EQ(seen, "a-rather-long-thread-name");
  // The name has to be off the list by the time join returns, not at some later moment.
  names = running_thread_names();
  EXPECT_EQ(std::find(names.begin(), names.end(), "a-rather-long-thread-name"), names.end());
}

TEST(Threads, RunWithStackGivesTheBodyTheStackItAskedFor) {
  std::atomic<bool> ran{false};
  auto r = run_with_stack("big-stack", 8u << 20, [&] {
    volatile char buf[4 << 20];  // would overflow a small default stack under ASan
    // The array takes 4 MiB of the 8 MiB asked for. volatile keeps the compiler from dropping the
    // writes at its two ends.
    buf[0] = 1;
    buf[sizeof(buf) - 1] = 1;
    ran = buf[0] == 1;
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(ran);
}

TEST(Threads, TheKernelGetsTheFirstFifteenBytesAndLogsTheWholeName) {
  std::latch started(1), release(1);
  std::string kernel_name;
  auto t = start_thread("dovrin-hq-light-123456", [&] {
    // Linux allows a thread name 16 bytes with the closing zero, so "dovrin-hq-light-123456" is
    // cut to its first 15, "dovrin-hq-light".
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    kernel_name = buf;
    started.count_down();
    release.wait();
  });
  ASSERT_TRUE(t.has_value()) << t.error();
  started.wait();
  auto names = running_thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "dovrin-hq-light-123456"), names.end());
  release.count_down();
  t->join();
  EXPECT_EQ(kernel_name, "dovrin-hq-light");
}

TEST(Threads, SpreadWorkTakesEachItemOnceOnAsManyThreadsAsAsked) {
  for (const auto& [count, threads] : {std::pair<std::size_t, std::size_t>{0, 4}, {1, 4}, {3, 8}, {500, 4}, {50, 1}}) {
    std::vector<std::atomic<int>> seen(count);
    std::mutex lock;
    std::set<std::string> names;
    run_spread("spread test", count, threads, [&](std::size_t i) {
      seen[i]++;
      // The counters are atomic, but the set is shared by the workers and needs the lock.
      std::lock_guard hold(lock);
      names.insert(current_thread_name());
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << count << " " << i;
    // An upper bound, since a quick thread may take several items. Three items on 8 threads allow
    // 3 names, and no items still give a bound of 1.
    EXPECT_LE(names.size(), std::max<std::size_t>(1, std::min(count, threads))) << count;
  }
  EXPECT_GE(usable_cores(), 1u);
}


// What a thread's child reports as its niceness, started from the thread the starter makes.
int niceness_of_a_child_started_by(Result<void> (*starter)(std::string, std::function<void()>)) {
  std::promise<int> seen;
  auto started = starter("niceness-probe", [&seen] {
    Command nice;
    nice.program = "/usr/bin/nice";  // with no command, it prints its own niceness
    auto run = run_command_for(nice, "nice", std::chrono::milliseconds(30'000));
    // Niceness runs from -20 to 19, so -100 marks a failed run and can match no expected value.
    int value = -100;
    if (run && run->exit_code == 0) value = std::stoi(run->out);
    seen.set_value(value);
  });
  EXPECT_TRUE(started.has_value());
  return started ? seen.get_future().get() : -100;
}

TEST(Threads, ABackgroundJobAndTheChildrenItStartsGiveWayToTheRestOfTheProgram) {
  // -1 is a valid priority as well as the error return, so only errno, cleared first, tells them
  // apart.
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  struct Case {
    const char* what;
    Result<void> (*starter)(std::string, std::function<void()>);
    int expected;
  };
  // A background job adds 10 up to the limit of 19: own 0 gives 10, own 12 gives 19.
  for (const Case& c : {Case{"a detached thread", start_detached, own},
                        Case{"a background job", start_background_job, std::min(own + 10, 19)}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(niceness_of_a_child_started_by(c.starter), c.expected);
  }
  // The thread that started them keeps its own priority.
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
}
