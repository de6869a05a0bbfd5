#include "dispatch/tasks.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/threads.hpp"

namespace tamlix::dispatch {
namespace {

struct Pool {
  const char* prefix;
  std::size_t max_threads;
  bool grows;  // false: all threads start with the first job

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;

  Pool(const char* p, std::size_t max, bool grow) : prefix(p), max_threads(max), grows(grow) {}

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      wake.wait(lock, [&] { return !jobs.empty(); });
      --idle;
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        core::debug_line(fmt::format("task on {}: {}", core::current_thread_name(), e.what()));
      } catch (...) {
        core::debug_line(fmt::format("task on {}: an unknown exception", core::current_thread_name()));
      }
      job = nullptr;  // the job's captures (its responder) go before the next wait
      lock.lock();
    }
  }

  // Called with the lock held.
  Result<void> start_one() {
    std::string name = fmt::format("{}-{}", prefix, threads + 1);
    auto started = core::start_detached(name, [this] { run(); });
    if (!started) return started;
    ++threads;
    return {};
  }

  Result<void> spawn(std::function<void()> job) {
    std::unique_lock lock(mutex);
    jobs.push_back(std::move(job));
    std::string why;
    if (!grows) {
      while (threads < max_threads) {
        auto started = start_one();
        if (!started) {
          why = started.error();
          break;
        }
      }
    } else if (idle < jobs.size() && threads < max_threads) {
      if (auto started = start_one(); !started) why = started.error();
    }
    if (threads == 0) {
      // Nobody would ever run it: hand it back (it is destroyed unrun).
      std::function<void()> dropped = std::move(jobs.back());
      jobs.pop_back();
      lock.unlock();
      dropped = nullptr;
      return fail(why);
    }
    if (!why.empty()) core::debug_line(fmt::format("task runtime: {}", why));
    lock.unlock();
    wake.notify_one();
    return {};
  }
};

// Never destroyed: detached threads use them until the process ends.
Pool& workers() {
  static auto* pool = new Pool("tasks", TASK_WORKERS, false);
  return *pool;
}

Pool& blocking() {
  static auto* pool = new Pool("blocking", BLOCKING_THREADS_MAX, true);
  return *pool;
}

}  // namespace

Result<void> spawn_task(std::function<void()> job) { return workers().spawn(std::move(job)); }

Result<void> spawn_blocking(std::function<void()> job) { return blocking().spawn(std::move(job)); }

}  // namespace tamlix::dispatch
