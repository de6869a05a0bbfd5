/*
 * Checks how monitor rectangles become screen frames, and which thread may ask the desktop for
 * them. The conversion is tested on plain lists; the second test goes through a port whose
 * callback counts its calls, with ownership of GLib's default main context deciding whether it is
 * called.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <fmt/format.h>

#include <thread>

#include "design_docs/screens.hpp"

namespace tamlix::design_docs {
namespace {

// The work area is 30 shorter than the frame, so a result built from the wrong rectangle would
// show in the expected sizes.
core::PopupMonitor monitor(std::string name, double x, double y, double w, double h, bool primary) {
  core::PopupMonitor m;
  m.name = std::move(name);
  m.frame = {x, y, w, h};
  m.work_area = {x, y + 30, w, h - 30};
  m.primary = primary;
  return m;
}

std::string shown(const std::vector<ScreenFrame>& frames) {
  std::string out;
  for (const auto& f : frames) out += fmt::format("{} {},{} {}x{}; ", f.name, f.x, f.y, f.width, f.height);
  return out;
}

// The primary's corner is subtracted from every position: with Main at 1920,0, Left goes from 0 to
// -1920 and Right from 4480 to 2560. The others keep their listed order.
TEST(ScreenFrames, ThePrimaryFirstAndItsCornerTheOrigin) {
  struct Case {
    const char* what;
    std::vector<core::PopupMonitor> monitors;
    const char* frames;
  } cases[] = {
      {"one display", {monitor("Built-in", 0, 0, 1512, 982, true)}, "Built-in 0,0 1512x982; "},
      // X puts the desktop's origin at the top-left of all monitors: one above the primary is at y 0.
      {"a display above",
       {monitor("Desk", 0, 1080, 1512, 982, true), monitor("Wall", 0, 0, 1920, 1080, false)},
       "Desk 0,0 1512x982; Wall 0,-1080 1920x1080; "},
      {"a display to the left, listed first",
       {monitor("Left", 0, 0, 1920, 1080, false), monitor("Main", 1920, 0, 2560, 1440, true),
        monitor("Right", 4480, 200, 1280, 1024, false)},
       "Main 0,0 2560x1440; Left -1920,0 1920x1080; Right 2560,200 1280x1024; "},
      {"no primary: the first stands for it",
       {monitor("A", 100, 50, 800, 600, false), monitor("", 900, 50, 800, 600, false)},
       "A 0,0 800x600;  800,0 800x600; "},
      {"nothing attached", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(screen_frames_of(c.monitors)), c.frames) << c.what;
}

TEST(ScreenFrames, OnlyTheLoopsThreadAsksTheDesktop) {
  int asked = 0;
  core::PopupPort port;
  port.monitors = [&] {
    ++asked;
    return std::vector<core::PopupMonitor>{monitor("Main", 0, 0, 1920, 1080, true)};
  };
  EXPECT_TRUE(screen_frames(port).empty()) << "no thread runs the loop yet";
  GMainContext* loop = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(loop));
  EXPECT_EQ(shown(screen_frames(port)), "Main 0,0 1920x1080; ");
  // Starts with one frame in it, so finding it empty later proves the thread's answer was stored.
  std::vector<ScreenFrame> elsewhere{ScreenFrame{}};
  std::thread other([&] { elsewhere = screen_frames(port); });
  // Joined before the release, so this thread still owns the loop while the other one asks.
  other.join();
  g_main_context_release(loop);
  EXPECT_TRUE(elsewhere.empty());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(screen_frames(core::PopupPort{}).empty());
}

}  // namespace
}  // namespace tamlix::design_docs
