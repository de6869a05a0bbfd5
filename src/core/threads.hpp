#pragma once
// Named threads, and the end of the run. Every long-lived thread is started
// here so that its full name (the kernel keeps only 15 bytes) is known to
// logs and tests, and so that the program can stop and join every thread it
// started before it exits.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace tamlix::core {

// Starts `body` on a new thread called `name`, joined by the caller. The
// error sentence says why the thread could not start; callers log it and
// leave their feature off.
Result<std::thread> start_thread(std::string name, std::function<void()> body);

// Starts a background thread that the run owns: nobody waits for it, and
// quit_run joins it. The same failure rule.
Result<void> start_detached(std::string name, std::function<void()> body);

// Starts a one-off job of the run (start_detached) that gives way to the
// window: the thread and the children it starts run at a lower priority, so
// on a busy machine the window's start and its pages come first. Not for a
// job whose child lives on (a server), which would stay behind for good.
Result<void> start_background_job(std::string name, std::function<void()> body);

// The processors this process may run on (at least 1).
std::size_t usable_cores();

// Calls body(i) for every i below `count`, spread over at most `threads`
// threads (the caller's among them; named `name` and a number) and returns
// when all are done. Each i is taken once; work a thread cannot start for
// is done on the others. Bodies must not throw.
void run_spread(const std::string& name, std::size_t count, std::size_t threads,
                const std::function<void(std::size_t)>& body);

// Runs `body` on a thread with a stack of `stack_bytes` and waits for it.
Result<void> run_with_stack(std::string name, std::size_t stack_bytes, std::function<void()> body);

// The full name of the calling thread ("main" for the first thread, "" when unnamed).
const std::string& current_thread_name();

// Names of the named threads that are running now, in start order.
std::vector<std::string> running_thread_names();

// ---- The end of the run ----

// Whether the run is ending: background loops check it and return.
bool quitting();

// Sleeps for `pause`, or less when the run starts ending. False when it is
// ending, so a loop can be written `while (sleep_unless_quitting(pause)) ...`.
bool sleep_unless_quitting(std::chrono::milliseconds pause);

// A step that stops one service (closes its socket, wakes its thread) when
// the run ends. Steps run in the reverse order of their registration.
void on_quit(std::string name, std::function<void()> stop);

// Ends the run: marks it quitting, wakes every sleeping loop, runs the stop
// steps, then waits up to `grace` for the background threads and joins them.
// Gives the names of threads still running after that (none when every
// thread was stopped and joined). Only the first call does anything.
std::vector<std::string> quit_run(std::chrono::milliseconds grace);

}  // namespace tamlix::core
