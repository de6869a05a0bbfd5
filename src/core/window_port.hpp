#pragma once
// The window as the areas reach it. The core has no window: the window module
// (loaded only for the window run) implements this port and start-up installs
// it once. Without one (the command-line modes, tests) a step for the main
// thread runs at once, events go to the debug log, and window calls say that
// there is no window.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tamlix::core {

enum class EventTarget { every_window, main_window };

// The main window as a reading of it on the main thread gives it.
struct MainWindowReading {
  bool exists = false;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool in_front = false;
  bool her_page_shown = false;
};

// A window to open: one of our pages (it gets the page API) or an outside
// address (it never does, and never reaches our pages).
struct WindowRequest {
  std::string label;
  std::string url;
  std::string title;
  int width = 900;
  int height = 700;
};

struct WindowPort {
  // Queues a step on the main thread's event loop; fails once the loop has ended.
  std::function<Result<void>(std::function<void()> step)> post_to_main;
  // Main thread: facts about the main window.
  std::function<MainWindowReading()> read_main_window;
  // Main thread: whether a window with this label is open.
  std::function<bool(const std::string& label)> is_open;
  // Main thread: opens the window, or brings an open one of that label forward.
  std::function<Result<void>(const WindowRequest& request)> open;
  // Main thread: closes the window with this label.
  std::function<Result<void>(const std::string& label)> close;
  // Main thread: loads an address in the window with this label.
  std::function<Result<void>(const std::string& label, const std::string& url)> navigate;
  // Any thread: delivers an event to our own pages (never to a view showing
  // someone else's page).
  std::function<Result<void>(const std::string& name, const std::string& payload_json, EventTarget target)> emit;
  // Main thread: asks the owner for one file (files only, one) with this
  // message; `done` gets its path, or none when he cancels. Optional: a
  // window without it says it cannot ask.
  std::function<void(const std::string& message, std::function<void(std::optional<std::string>)> done)> choose_file;
};

// Installs the window for this run. A port that lacks a member is refused
// with a sentence naming it, and nothing is installed.
Result<void> install_window_port(WindowPort port);

// Takes the installed port away (a test's fake window, when it ends).
void remove_window_port();

// Whether a window port is installed.
bool has_window();

// Hands the step to the main thread; without a window it runs here at once.
Result<void> post_to_main_thread(std::function<void()> step);

// Delivers an event to the pages; without a window it is written to the debug log.
Result<void> emit_to_pages(const std::string& name, const std::string& payload_json, EventTarget target);

// Main thread: the window calls. Without a window: "there is no window in this run".
bool window_is_open(const std::string& label);
Result<void> open_window(const WindowRequest& request);
Result<void> close_window(const std::string& label);
Result<void> navigate_window(const std::string& label, const std::string& url);
// Main thread: raises the main window and sends its page to the route ("the
// main window is not open" when there is none).
Result<void> raise_main_at(const std::string& route);
// Main thread: the reading (all false without a window).
MainWindowReading read_main_window_here();

// Any thread but the main one: the file the owner chose in the window's file
// chooser, waiting for his answer; none when he cancels or the window goes
// before he answers.
Result<std::optional<std::string>> choose_file(const std::string& message);

// Any thread but the main one: reads the main window through the main thread,
// waiting at most `limit`; none when no answer came.
std::optional<MainWindowReading> read_main_window(std::chrono::milliseconds limit = std::chrono::seconds(1));

}  // namespace tamlix::core
