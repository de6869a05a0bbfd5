#pragma once
// The popup window as a fake, and the popup installed over it, for the
// popup's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/popup_port.hpp"
#include "core/threads.hpp"
#include "popup_voice/keyboard.hpp"
#include "popup_voice/placement.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/popup_state.hpp"
#include "popup_voice/pops.hpp"
#include "popup_voice/summon.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

using namespace tamlix::core;
using namespace tamlix::popup_voice;
using namespace std::chrono_literals;

// The popup window as a fake: what it was asked to do, in order, and the
// state it answers with. Fades never end by themselves, as a fade that is
// still under way when the next step comes.
struct FakePopup {
  std::mutex mutex;
  std::vector<std::string> steps;
  bool mapped = false;
  double alpha = 1;
  bool reduced = false;
  bool rig_hides = false;
  Sighting seen{true, true, true, 1, true, true, 3};
  std::atomic<int> chimes{0};
  std::vector<std::pair<std::string, EventTarget>> events;
  MainWindowReading reading;
  std::vector<PopupMonitor> monitors{{"screen", {0, 0, 1512, 900}, {0, 0, 1512, 900}, 1, true}};
  Rect frame;
  std::atomic<bool> pressed{false};
  std::atomic<int> probes{0};  // looks at the mouse buttons
  std::pair<double, double> at{10, 10};
  std::function<void()> escape;
  // The windows of ours as the keyboard sees them: which has it, which could
  // take it back (shown, not minimized), which hold a page view, and the app
  // view over the main window.
  std::atomic<bool> key{false};
  std::optional<std::string> focused;
  std::set<std::string> usable;
  std::set<std::string> views;
  std::optional<std::string> front_view;
  // Steps run for the main thread, by the name of the thread that posted them.
  std::map<std::string, int> posted;

  void note(std::string s) {
    std::lock_guard hold(mutex);
    steps.push_back(std::move(s));
  }
  int count(const std::string& s) {
    std::lock_guard hold(mutex);
    return static_cast<int>(std::count(steps.begin(), steps.end(), s));
  }
  // Where a step stands among the steps so far.
  std::optional<std::size_t> index_of(const std::string& s) {
    std::lock_guard hold(mutex);
    auto it = std::find(steps.begin(), steps.end(), s);
    if (it == steps.end()) return std::nullopt;
    return static_cast<std::size_t>(it - steps.begin());
  }
  void point_at(double x, double y) {
    std::lock_guard hold(mutex);
    at = {x, y};
  }
  Rect frame_now() {
    std::lock_guard hold(mutex);
    return frame;
  }
  int posted_from(const std::string& thread) {
    std::lock_guard hold(mutex);
    return posted[thread];
  }
  int events_named(const std::string& name, EventTarget target) {
    std::lock_guard hold(mutex);
    return static_cast<int>(std::count(events.begin(), events.end(), std::pair(name, target)));
  }

  PopupPort port() {
    PopupPort p;
    p.exists = [] { return true; };
    p.visible = [this]() -> std::optional<bool> {
      std::lock_guard hold(mutex);
      return mapped;
    };
    p.alpha = [this] {
      std::lock_guard hold(mutex);
      return alpha;
    };
    p.set_alpha = [this](double a) {
      {
        std::lock_guard hold(mutex);
        alpha = a;
      }
      note(fmt::format("alpha {}", a));
    };
    p.animate_alpha = [this](double a, std::chrono::milliseconds d) { note(fmt::format("fade {} {}", a, d.count())); };
    p.reduced_motion = [this] { return reduced; };
    p.order_front = [this] {
      {
        std::lock_guard hold(mutex);
        mapped = true;
      }
      note("front");
    };
    p.order_out = [this] {
      {
        std::lock_guard hold(mutex);
        mapped = false;
      }
      note("out");
    };
    p.take_keyboard = [this] {
      {
        std::lock_guard hold(mutex);
        mapped = true;
      }
      note("key");
    };
    p.is_key = [this] { return key.load(); };
    p.focused_label = [this] {
      std::lock_guard hold(mutex);
      return focused;
    };
    p.give_keyboard_to = [this](const std::string& label) {
      std::lock_guard hold(mutex);
      if (!usable.contains(label)) return false;
      steps.push_back("keyboard to " + label);
      return true;
    };
    p.has_view = [this](const std::string& label) {
      std::lock_guard hold(mutex);
      return views.contains(label);
    };
    p.sight = [this] {
      std::lock_guard hold(mutex);
      Sighting s = seen;
      s.alpha = alpha;
      return s;
    };
    p.bring_here = [this](bool move_here) { note(move_here ? "move here" : "order in again"); };
    p.set_frame = [this](const Rect& f) {
      {
        std::lock_guard hold(mutex);
        frame = f;
      }
      note(fmt::format("frame {} {} {} {}", f.x, f.y, f.width, f.height));
    };
    p.content_height = [](const Rect& f) { return f.height; };
    p.monitors = [this] {
      std::lock_guard hold(mutex);
      return monitors;
    };
    p.pointer = [this] {
      std::lock_guard hold(mutex);
      return std::optional(at);
    };
    p.mouse_pressed = [this] {
      ++probes;
      return pressed.load();
    };
    p.frame = [this] {
      std::lock_guard hold(mutex);
      return frame;
    };
    p.monitor_of_window = [this]() -> std::optional<std::size_t> {
      std::lock_guard hold(mutex);
      if (!mapped) return std::nullopt;
      return 0;
    };
    p.backing_scale = [] { return 1.0; };
    p.hold_escape = [this](std::function<void()> pressed) -> Result<void> {
      {
        std::lock_guard hold(mutex);
        escape = std::move(pressed);
      }
      note("escape held");
      return {};
    };
    p.release_escape = [this]() -> Result<void> {
      note("escape let go");
      return {};
    };
    p.rig_hides_windows = [this] { return rig_hides; };
    p.plain_show = [this] { note("plain show"); };
    p.plain_hide = [this] { note("plain hide"); };
    return p;
  }
};

// The popup installed over a window whose main thread is the test's.
struct PopupFixture : ::testing::Test {
  tamlix::test::IsolatedHome home;
  FakePopup fake;
  InlineWindow window{[this](WindowPort& p) {
    p.post_to_main = [this](std::function<void()> step) -> Result<void> {
      step();
      std::lock_guard hold(fake.mutex);
      ++fake.posted[current_thread_name()];
      return {};
    };
    p.read_main_window = [this] { return fake.reading; };
    p.run_script = [this](const std::string& label, const std::string& script) { fake.note("script " + label + " " + script); };
    p.emit = [this](const std::string& name, const std::string&, EventTarget target) -> Result<void> {
      fake.note(fmt::format("event {} {}", name, target == EventTarget::popup_window ? "popup" : "other"));
      std::lock_guard hold(fake.mutex);
      fake.events.emplace_back(name, target);
      return {};
    };
  }};

  void SetUp() override {
    reset_popup_for_tests();
    reset_keyboard_for_tests();
    popup_state().spot_loaded = false;
    set_wanted_height(popup_state(), 0);
    popup_state().move_seq += 1;  // a drag thread of an earlier case ends
    forget_summons_for_tests();
    clear_pending_reports(popup_state());
    install_popup_port(fake.port(), {.play_chime =
                                         [this]() -> Result<bool> {
                                           ++fake.chimes;
                                           return true;
                                         },
                                     .question_open = [this] { return question.load(); },
                                     .front_app_view =
                                         [this] {
                                           std::lock_guard hold(fake.mutex);
                                           return fake.front_view;
                                         }});
  }
  std::atomic<bool> question{false};

  // Her reply pops the strip while he is away from her page.
  void popped_reply() {
    fake.reading.exists = true;
    fake.reading.minimized = true;
    pop_for_reply();
    ASSERT_TRUE(popup_is_up()) << "her reply did not pop the strip";
  }
  // A hide has taken the strip off the screen; its record starts afresh.
  void hide_settled() {
    ASSERT_TRUE(eventually([&] { return fake.count("out") >= 1; })) << "the strip was never taken off the screen";
    std::lock_guard hold(fake.mutex);
    fake.alpha = 0;
    fake.steps.clear();
    fake.events.clear();
    fake.probes = 0;
  }
  void TearDown() override {
    // The delayed steps of a show end before the next case begins: each runs
    // on a thread of its own that sleeps a bounded time.
    EXPECT_TRUE(eventually([] {
      for (const char* name : {"popup-reveal", "popup-seen", "popup-resize", "popup-fade-out", "popup-escape",
                               "popup-keys-up"})
        if (thread_named(name)) return false;
      return true;
    })) << "a show's delayed step still runs";
    ++popup_state().pop_seq;  // the idle clock of the last show ends
    remove_popup_port();
  }
};

}  // namespace tamlix::test
