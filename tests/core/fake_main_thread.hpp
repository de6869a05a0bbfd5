#pragma once
// A stand-in for the window's main thread: posted steps wait in a queue until
// the test runs them, and posting can be made to fail as after the loop ended.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/handoff.hpp"

namespace tamlix::test {

struct FakeMainThread {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> steps;
  bool refuse = false;

  FakeMainThread() {
    core::set_main_thread_poster([this](std::function<void()> step) -> core::Result<void> {
      std::lock_guard lock(mutex);
      if (refuse) return core::fail("the event loop has ended");
      steps.push_back(std::move(step));
      posted.notify_all();
      return {};
    });
  }
  ~FakeMainThread() { core::set_main_thread_poster(nullptr); }

  void set_refuse(bool value) {
    std::lock_guard lock(mutex);
    refuse = value;
  }

  // Waits up to `limit` for a posted step and runs it; false when none came.
  bool run_one(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::function<void()> step;
    {
      std::unique_lock lock(mutex);
      if (!posted.wait_for(lock, limit, [&] { return !steps.empty(); })) return false;
      step = std::move(steps.front());
      steps.pop_front();
    }
    step();
    return true;
  }

  std::size_t waiting() {
    std::lock_guard lock(mutex);
    return steps.size();
  }
};

}  // namespace tamlix::test
