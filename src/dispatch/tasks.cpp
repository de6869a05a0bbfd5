/*
 * Runs jobs on detached threads that are started on demand, up to TASK_THREADS_MAX, and then kept
 * for reuse. spawn queues a job and wakes a thread, run takes jobs in order, and stop ends the
 * pool at quit; one mutex guards all the state they share.
 */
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
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;

  // Holds the lock except while a job runs or is destroyed, so jobs may spawn others.
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      wake.wait(lock, [&] { return stopping || !jobs.empty(); });
      --idle;
      if (stopping) return;
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      // An exception leaving a thread's function would end the whole process, so it is logged and
      // the thread goes on.
      try {
        job();
      } catch (const std::exception& e) {
        core::debug_linef("task on {}: {}", core::current_thread_name(), e.what());
      } catch (...) {
        core::debug_linef("task on {}: an unknown exception", core::current_thread_name());
      }
      job = nullptr;  // the job's captures (its responder) go before the next wait
      lock.lock();
    }
  }

  Result<void> spawn(std::function<void()> job) {
    std::unique_lock lock(mutex);
    if (stopping) return fail("Tamlix is quitting");
    jobs.push_back(std::move(job));
    // Compares waiting threads with waiting jobs: one idle thread and two queued jobs start
    // another thread.
    if (idle < jobs.size() && threads < TASK_THREADS_MAX) {
      auto started = core::start_detached(fmt::format("task-{}", threads + 1), [this] { run(); });
      if (started) ++threads;
      else if (threads == 0) {
        // Nobody would ever run it: hand it back (it is destroyed unrun).
        std::function<void()> dropped = std::move(jobs.back());
        jobs.pop_back();
        // Unlocked first, since destroying the job runs its captures' destructors.
        lock.unlock();
        dropped = nullptr;
        return fail(started.error());
      } else {
        core::debug_linef("task pool: {}", started.error());
      }
    }
    lock.unlock();
    wake.notify_one();
    return {};
  }

  // Queued jobs are dropped unrun; a job already running is neither interrupted nor waited for.
  void stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      dropped.swap(jobs);
    }
    wake.notify_all();
    dropped.clear();  // outside the lock: their responders answer as they go
  }
};

// Never destroyed: its threads may outlive static objects.
Pool& pool() {
  static auto* p = [] {
    auto* made = new Pool();
    core::on_quit("task pool", [made] { made->stop(); });
    return made;
  }();
  return *p;
}

}  // namespace

Result<void> spawn_task(std::function<void()> job) { return pool().spawn(std::move(job)); }

}  // namespace tamlix::dispatch
