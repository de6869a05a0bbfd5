#pragma once
// The task pool of the pool commands: named threads ("task-1", "task-2"...)
// that grow whenever no thread is free, up to a limit, for work that may wait
// on a lock, a child process, the network or a large file. It starts on
// first use and stops when the run ends (queued jobs are dropped, so their
// pages get an answer; running ones finish).
#include <cstddef>
#include <functional>

#include "core/result.hpp"

namespace tamlix::dispatch {

inline constexpr std::size_t TASK_THREADS_MAX = 64;

// Queues the job. Fails when the run is ending or no thread of the pool
// could be started; the job is then dropped unrun.
Result<void> spawn_task(std::function<void()> job);

}  // namespace tamlix::dispatch
