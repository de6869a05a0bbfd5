#pragma once
// The main-thread watchdog: a thread that pings the event loop and writes a
// line when the main thread stops answering, naming what it was doing.
#include <chrono>
#include <functional>
#include <string>

namespace tamlix::window {

// The two command records the command handler keeps, as copied for one line.
struct CommandNotes {
  std::string current;    // the command being dispatched on the main thread, or ""
  std::string last_slow;  // the last command that held it for 300 ms or more, or ""
};

// "running {}", "in no plain command" or "in no plain command (last slow one: {})".
std::string describe_main_thread_work(const CommandNotes& notes);

// The UTC time of day as "HH:MM:SSZ"; "" when the clock cannot be written so.
std::string utc_clock_now();

// What the watchdog needs of its surroundings.
struct MainWatch {
  // Hands a task to the main thread; false once the loop takes no more work.
  // A task the loop drops without running must be destroyed, which closes its ping.
  std::function<bool(std::function<void()>)> post;
  // Copies the two command records, each under its own lock.
  std::function<CommandNotes()> read_notes;
  // Writes one debug line (the text after "TAMLIX_DEBUG ").
  std::function<void(const std::string&)> write_line;
  std::chrono::milliseconds pause{2000};      // between an answer and the next ping
  std::chrono::milliseconds stalled{5000};    // silence that earns the not-answering line
  std::chrono::milliseconds late{2000};       // an answer this late earns the answered line
  std::chrono::milliseconds wait_step{500};   // one wait for the answer
};

// The body of the thread "main-watch": returns when the main thread can no
// longer be reached (a refused post, or a ping dropped unanswered).
void watch_main_thread(const MainWatch& watch);

}  // namespace tamlix::window
