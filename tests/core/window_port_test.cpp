/*
 * Checks the port through which the core reaches its window: what is refused, what happens with no
 * window at all, and how reads and raises travel through the main thread. FakeWindow stands in for
 * the window layer, records the calls it gets in done, and lets the test play the main thread with
 * run_one. The tests without a window rely on no port being installed when they start.
 */
#include "core/window_port.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_window.hpp"

using namespace tamlix::core;
using tamlix::test::FakeWindow;

TEST(WindowPort, APortThatLacksAMemberIsRefusedByName) {
  // Two members are set, so the error must name the other five, and the refused port must not stay
  // installed.
  WindowPort port;
  port.post_to_main = [](std::function<void()> step) -> Result<void> {
    step();
    return {};
  };
  port.is_open = [](const std::string&) { return false; };
  auto refused = install_window_port(port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the window layer does not provide read_main_window, open, close, navigate, emit");
  EXPECT_FALSE(has_window());
}

TEST(WindowPort, WithoutAWindowStepsRunAtOnceAndWindowCallsSaySo) {
  ASSERT_FALSE(has_window());
  bool ran = false;
  // With no window the step has already run when the call returns, so a plain bool is enough.
  ASSERT_TRUE(post_to_main_thread([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(window_is_open("main"));
  EXPECT_EQ(close_window("main").error(), "there is no window in this run");
  EXPECT_EQ(open_window({"x", "https://example.com/", "", 1, 1}).error(), "there is no window in this run");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(emit_to_pages("dovrin://x", "{\"a\":1}", EventTarget::every_window));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "TAMLIX_DEBUG event: dovrin://x {\"a\":1}\n");
}

TEST(WindowPort, TheMainWindowIsReadThroughTheMainThread) {
  FakeWindow window;
  window.reading.exists = true;
  window.reading.focused = true;
  std::optional<MainWindowReading> reading;
  // The read waits for a step on the main thread. It gets its own thread because this one has to
  // run that step; called from here, it would wait in vain until its time ran out.
  std::thread reader([&] { reading = read_main_window(std::chrono::seconds(5)); });
  ASSERT_TRUE(window.run_one());
  reader.join();
  ASSERT_TRUE(reading);
  EXPECT_TRUE(reading->exists && reading->focused);
  // A main thread that never takes the step gives no reading.
  EXPECT_FALSE(read_main_window(std::chrono::milliseconds(20)));
}

TEST(WindowPort, TheMainWindowIsInFrontOnlyShownFocusedAndWhereHeIs) {
  // The three desktop fields keep their defaults here, and the window still counts as in front: an
  // unknown answer is not a no.
  MainWindowReading front;
  front.exists = front.visible = front.focused = true;
  EXPECT_TRUE(main_window_in_front(front));
  // Each check changes one field in a copy of front, so that field alone decides the result.
  auto with = [&](auto change) {
    MainWindowReading r = front;
    change(r);
    return main_window_in_front(r);
  };
  EXPECT_FALSE(with([](MainWindowReading& r) { r.minimized = true; }));
  EXPECT_FALSE(with([](MainWindowReading& r) { r.visible = false; }));
  EXPECT_FALSE(with([](MainWindowReading& r) { r.focused = false; }));
  EXPECT_FALSE(with([](MainWindowReading& r) { r.exists = false; }));
  EXPECT_FALSE(main_window_in_front(MainWindowReading{}));
  // Another workspace, a display the pointer has left, another program's turn.
  EXPECT_FALSE(with([](MainWindowReading& r) { r.on_active_space = false; }));
  EXPECT_FALSE(with([](MainWindowReading& r) { r.on_cursor_display = false; }));
  EXPECT_FALSE(with([](MainWindowReading& r) { r.app_active = false; }));
  // What the desktop told, yes or nothing, keeps it in front.
  EXPECT_TRUE(with([](MainWindowReading& r) { r.on_active_space = r.on_cursor_display = r.app_active = true; }));
}

TEST(WindowPort, ARaiseWaitsWhileHeTypesThenComesForward) {
  // Atomic because the question may be asked from a thread other than the one that flips it.
  std::atomic<bool> typing{false};
  FakeWindow fake([&](WindowPort& p) { p.he_is_typing = [&] { return typing.load(); }; });
  // No label "main" is open in the fake yet, so both calls fail instead of opening the window
  // themselves.
  EXPECT_EQ(raise_main_at("#/queue").error(), "the main window is not open");
  EXPECT_EQ(show_drawer().error(), "the main window is not open");
  fake.open_labels.insert("main");

  // Not typing: forward at once, then the page told where to go.
  ASSERT_TRUE(raise_main_at("#/queue"));
  ASSERT_TRUE(show_drawer());
  {
    // done is shared with the fake, so it is read and cleared under the fake's mutex.
    std::lock_guard lock(fake.mutex);
    EXPECT_EQ(fake.done, (std::vector<std::string>{"open main ", "emit dovrin://navigate {\"route\":\"#/queue\"}",
                                                   "open main ", "emit dovrin://browse null"}));
    fake.done.clear();
  }

  // Typing: nothing moves until his keys rest, then the window comes forward.
  typing = true;
  // Success here means only that the raise was accepted; the window has not moved yet.
  ASSERT_TRUE(raise_main_at("#/dovrin"));
  EXPECT_FALSE(fake.run_one(std::chrono::milliseconds(400))) << "nothing posted while he types";
  {
    std::lock_guard lock(fake.mutex);
    EXPECT_TRUE(fake.done.empty());
  }
  typing = false;
  // The lock above ended with its block. The waiting raise posts its step once typing stops, and
  // run_one carries it out, window first and page event second.
  ASSERT_TRUE(fake.run_one());
  std::lock_guard lock(fake.mutex);
  EXPECT_EQ(fake.done, (std::vector<std::string>{"open main ", "emit dovrin://navigate {\"route\":\"#/dovrin\"}"}));
}
