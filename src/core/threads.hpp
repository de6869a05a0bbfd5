#pragma once
// Named threads. Every long-lived thread is started here so that its full name
// (the kernel keeps only 15 bytes) is known to logs and tests.
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace tamlix::core {

// Starts `body` on a new thread called `name`. The error sentence says why the
// thread could not start; callers log it and leave their feature off.
Result<std::thread> start_thread(std::string name, std::function<void()> body);

// Starts a detached thread; the same failure rule.
Result<void> start_detached(std::string name, std::function<void()> body);

// Runs `body` on a thread with a stack of `stack_bytes` and waits for it.
Result<void> run_with_stack(std::string name, std::size_t stack_bytes, std::function<void()> body);

// The full name of the calling thread ("main" for the first thread, "" when unnamed).
const std::string& current_thread_name();

// Names of the named threads that are running now, in start order.
std::vector<std::string> running_thread_names();

}  // namespace tamlix::core
