/*
 * Starts named threads, lists those running, and winds the background ones down when the run ends.
 * start_thread and run_with_stack both go through run_named, which keeps the thread in the
 * registry while its body runs. start_detached adds a done flag and hands the thread to the shared
 * Run, where reap joins it once the flag is set. quit_run wakes sleepers, calls the stops left by
 * on_quit and waits a limited time for the owned threads.
 */
#include "core/threads.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/sys.hpp"

namespace tamlix::core {
namespace {

// Never destroyed: threads still running when static objects go may use them.
struct Registry {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::string>> running;
  std::uint64_t next_id = 0;
};
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

thread_local std::string this_thread_name;

// How much nicer a background job is than the window: its share of a busy
// processor falls to about a tenth.
constexpr int kBackgroundSteps = 10;

struct Start {
  std::string name;
  std::function<void()> body;
};

// Registers the thread, names it for the kernel (first 15 bytes) and runs it.
void run_named(Start& s) {
  std::uint64_t id;
  {
    std::lock_guard lock(registry().mutex);
    id = ++registry().next_id;
    registry().running.emplace_back(id, s.name);
  }
  this_thread_name = s.name;
  pthread_setname_np(pthread_self(), s.name.substr(0, 15).c_str());
  // Removes the entry by id, since several running threads may share a name.
  struct Unregister {
    std::uint64_t id;
    ~Unregister() {
      std::lock_guard lock(registry().mutex);
      std::erase_if(registry().running, [&](auto& e) { return e.first == id; });
    }
  } unregister{id};
  s.body();
}

// The run's background threads, and what ends the run.
struct Run {
  std::mutex mutex;
  std::condition_variable woken;
  bool quitting = false;
  bool quit_done = false;
  struct Owned {
    std::thread thread;
    // Shared with the thread itself, which may still set it after quit_run has detached it and
    // cleared this list.
    std::shared_ptr<std::atomic<bool>> done;
    std::string name;
  };
  std::vector<Owned> owned;
  std::vector<std::pair<std::string, std::function<void()>>> stops;

  // Joins the threads that have finished. Called with the lock held.
  void reap() {
    // Joining under the lock cannot stall on the thread's own work: the flag is set after the body
    // and its captures are gone, and what remains takes only the registry's mutex.
    for (auto it = owned.begin(); it != owned.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = owned.erase(it);
      } else {
        ++it;
      }
    }
  }
};
// Never destroyed, so a thread that outlives quit_run can still lock the mutex.
Run& run_state() {
  static auto* r = new Run();
  return *r;
}

}  // namespace

Result<std::thread> start_thread(std::string name, std::function<void()> body) {
  // Held by pointer so that the name is still there for the error text when the thread cannot
  // start.
  auto start = std::make_shared<Start>(Start{std::move(name), std::move(body)});
  try {
    return std::thread([start] { run_named(*start); });
  } catch (const std::system_error& e) {
    return fail(fmt::format("could not start the thread {}: {}", start->name, e.what()));
  }
}

Result<void> start_detached(std::string name, std::function<void()> body) {
  Run& run = run_state();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::string shown = name;
  auto thread = TAMLIX_TRY(start_thread(std::move(name), [body = std::move(body), done]() mutable {
    body();
    body = nullptr;  // its captures go before the thread counts as done
    done->store(true);
  }));
  std::lock_guard lock(run.mutex);
  run.reap();
  run.owned.push_back({std::move(thread), std::move(done), std::move(shown)});
  return {};
}

Result<void> start_background_job(std::string name, std::function<void()> body) {
  return start_detached(std::move(name), [body = std::move(body)] {
    // Left at its priority when the system refuses: the job still runs.
    (void)sys::lower_thread_priority(kBackgroundSteps);
    body();
  });
}

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this thread may run on, not those the machine has; 1 when the mask
  // cannot be read.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

void run_spread(const std::string& name, std::size_t count, std::size_t threads,
                const std::function<void(std::size_t)>& body) {
  // Hands out each index once, to whichever thread asks next. A helper that fails to start
  // therefore costs speed, not work: the others take its indexes.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) body(i);
  };
  std::vector<std::thread> helpers;
  // Starts at 1 because the caller works too: 8 threads for 3 items make 2 helpers.
  for (std::size_t t = 1; t < std::min(threads, count); ++t)
    if (auto helper = start_thread(fmt::format("{} {}", name, t), work)) helpers.push_back(std::move(*helper));
  work();
  // The helpers use this call's locals by reference, so none may outlive it.
  for (std::thread& h : helpers) h.join();
}

Result<void> run_with_stack(std::string name, std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  // Stays owned here: the new thread only borrows it, and it is deleted after the join, or at once
  // when no thread was made.
  auto* start = new Start{std::move(name), std::move(body)};
  pthread_t tid;
  int rc = pthread_create(
      &tid, &attr,
      [](void* p) -> void* {
        run_named(*static_cast<Start*>(p));
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::string sentence = fmt::format("could not start the thread {}: {}", start->name, std::strerror(rc));
    delete start;
    return fail(sentence);
  }
  pthread_join(tid, nullptr);
  delete start;
  return {};
}

const std::string& current_thread_name() { return this_thread_name; }

std::vector<std::string> running_thread_names() {
  std::lock_guard lock(registry().mutex);
  std::vector<std::string> names;
  for (auto& e : registry().running) names.push_back(e.second);
  return names;
}

bool quitting() {
  Run& run = run_state();
  std::lock_guard lock(run.mutex);
  return run.quitting;
}

bool sleep_unless_quitting(std::chrono::milliseconds pause) {
  Run& run = run_state();
  std::unique_lock lock(run.mutex);
  // True after a full pause, false as soon as quitting is set, even if that was before the call.
  return !run.woken.wait_for(lock, pause, [&] { return run.quitting; });
}

void on_quit(std::string name, std::function<void()> stop) {
  Run& run = run_state();
  std::lock_guard lock(run.mutex);
  run.stops.emplace_back(std::move(name), std::move(stop));
}

std::vector<std::string> quit_run(std::chrono::milliseconds grace) {
  Run& run = run_state();
  std::vector<std::pair<std::string, std::function<void()>>> stops;
  {
    std::lock_guard lock(run.mutex);
    // A later call returns at once with no names, even while the first is still waiting.
    if (run.quit_done) return {};
    run.quit_done = true;
    run.quitting = true;
    stops = std::move(run.stops);
  }
  run.woken.notify_all();
  // Newest first, and without the lock, so a stop may itself call quitting or on_quit.
  for (auto it = stops.rbegin(); it != stops.rend(); ++it) it->second();

  // The grace starts only after the stops have returned.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::unique_lock lock(run.mutex);
  for (;;) {
    run.reap();
    if (run.owned.empty() || std::chrono::steady_clock::now() >= deadline) break;
    // Released between looks so that threads calling quitting or waking from sleep_unless_quitting
    // can get the lock and finish.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lock.lock();
  }
  std::vector<std::string> left;
  for (auto& o : run.owned) {
    left.push_back(o.name.empty() ? "(unnamed)" : o.name);
    o.thread.detach();  // the process ends under it; nothing may wait for it
  }
  run.owned.clear();
  return left;
}

}  // namespace tamlix::core
