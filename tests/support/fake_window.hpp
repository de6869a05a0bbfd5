#pragma once
// A stand-in for the window: posted steps wait in a queue until the test runs
// them (posting can be made to fail as after the loop ended), windows are a
// set of labels, and what the port was asked to do is written down. A test
// gives the port's other members through `more`.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/window_port.hpp"

namespace tamlix::test {

struct FakeWindow {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> steps;
  bool refuse = false;
  std::set<std::string> open_labels;
  std::vector<std::string> done;  // "open x url", "close x", "load x url", "emit name payload"
  core::MainWindowReading reading;

  explicit FakeWindow(const std::function<void(core::WindowPort&)>& more = {}) {
    core::WindowPort port;
    port.post_to_main = [this](std::function<void()> step) -> core::Result<void> {
      std::lock_guard lock(mutex);
      if (refuse) return core::fail("the event loop has ended");
      steps.push_back(std::move(step));
      posted.notify_all();
      return {};
    };
    port.read_main_window = [this] { return reading; };
    port.is_open = [this](const std::string& label) { return open_labels.contains(label); };
    port.open = [this](const core::WindowRequest& r) -> core::Result<void> {
      note("open " + r.label + " " + r.url);
      open_labels.insert(r.label);
      return {};
    };
    port.close = [this](const std::string& label) -> core::Result<void> {
      note("close " + label);
      open_labels.erase(label);
      return {};
    };
    port.navigate = [this](const std::string& label, const std::string& url) -> core::Result<void> {
      note("load " + label + " " + url);
      return core::fail("refused");
    };
    port.emit = [this](const std::string& name, const std::string& payload, core::EventTarget) -> core::Result<void> {
      note("emit " + name + " " + payload);
      return {};
    };
    if (more) more(port);
    if (!core::install_window_port(std::move(port))) std::abort();
  }
  ~FakeWindow() { core::remove_window_port(); }

  void note(std::string what) {
    std::lock_guard lock(mutex);
    done.push_back(std::move(what));
  }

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

// A window whose main thread is the caller's: a posted step runs at once, no
// window is open, events go nowhere, and the port's other members are the
// ones the test gives through `more`.
struct InlineWindow {
  explicit InlineWindow(const std::function<void(core::WindowPort&)>& more) {
    core::WindowPort port;
    port.post_to_main = [](std::function<void()> step) -> core::Result<void> {
      step();
      return {};
    };
    port.read_main_window = [] { return core::MainWindowReading{}; };
    port.is_open = [](const std::string&) { return false; };
    port.open = [](const core::WindowRequest& r) -> core::Result<void> { return core::fail("no window " + r.label); };
    port.close = [](const std::string& label) -> core::Result<void> { return core::fail("no window " + label); };
    port.navigate = [](const std::string& label, const std::string&) -> core::Result<void> {
      return core::fail("no window " + label);
    };
    port.emit = [](const std::string&, const std::string&, core::EventTarget) -> core::Result<void> { return {}; };
    more(port);
    if (!core::install_window_port(std::move(port))) std::abort();
  }
  ~InlineWindow() { core::remove_window_port(); }
  InlineWindow(const InlineWindow&) = delete;
  InlineWindow& operator=(const InlineWindow&) = delete;
};

}  // namespace tamlix::test
