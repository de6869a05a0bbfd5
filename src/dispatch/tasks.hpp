#pragma once
// The shared task runtime of the asynchronous commands: a fixed set of named
// worker threads that take the tasks, and a blocking pool for file, process
// and network work that may hold a thread for long. Both start on first use
// and live as long as the process.
#include <cstddef>
#include <functional>

#include "core/result.hpp"

namespace tamlix::dispatch {

// Worker threads "tasks-1" .. "tasks-4".
inline constexpr std::size_t TASK_WORKERS = 4;
// The blocking pool grows a thread ("blocking-N") whenever no thread is free,
// up to this many; further jobs wait their turn.
inline constexpr std::size_t BLOCKING_THREADS_MAX = 64;

// Queues the job for a worker. Fails only when no thread of the pool could be
// started; the job is then dropped unrun.
Result<void> spawn_task(std::function<void()> job);

// Queues the job for the blocking pool; the same failure rule.
Result<void> spawn_blocking(std::function<void()> job);

}  // namespace tamlix::dispatch
