/*
 * Checks the spring that changes the strip's height and the fade-out that takes the strip away,
 * first as arithmetic on a GlideRecord with invented times, then with the real threads. In the
 * threaded cases FakeWindow keeps the steps posted to the main thread until the test lets them run
 * with run_one, and StripLog writes down what the hooks were asked. The glide and the fade are
 * state of the whole process, so a case that starts one has to see it end or stop it.
 */
#include "popup_voice/popup_glide.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/threads.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using namespace tamlix::popup_voice;
using namespace std::chrono_literals;
using tamlix::test::FakeWindow;
using tamlix::test::eventually;

namespace {

GlideRecord record_from(Rect current, Rect target, GlideClock::time_point start) {
  GlideRecord r;
  r.current = current;
  r.target = target;
  r.generation = 1;
  r.start = start;
  return r;
}

// Looks for the glide's thread by its name, so a rename of that thread would make each wait for
// its end pass at once.
bool glide_thread_running() {
  auto names = running_thread_names();
  return std::find(names.begin(), names.end(), "popup-resize") != names.end();
}

// What the popup window was asked to do, in order.
struct StripLog {
  std::mutex mutex;
  std::vector<Rect> frames;       // glide frames shown
  std::vector<Rect> exact;        // frames set exactly
  std::vector<double> heights;    // told to the page
  std::vector<std::string> fade;  // order-outs and alphas
  bool rig_hides = false;
  std::atomic<int> hides{0};

  // The hooks hold a bare pointer to this log, so the log must outlive any glide or fade that was
  // given them.
  PopupMotionHooks hooks() {
    PopupMotionHooks h;
    h.popup_exists = [] { return true; };
    h.backing_scale = [] { return 2.0; };
    h.set_strip_frame = [this](const Rect& f) {
      std::lock_guard lock(mutex);
      exact.push_back(f);
    };
    h.show_frame = [this](const Rect& f) {
      std::lock_guard lock(mutex);
      frames.push_back(f);
    };
    h.tell_page = [this](double height) {
      std::lock_guard lock(mutex);
      heights.push_back(height);
    };
    h.order_out = [this] {
      std::lock_guard lock(mutex);
      fade.push_back("out");
    };
    h.set_alpha = [this](double a) {
      std::lock_guard lock(mutex);
      // The cast drops fractions: 1.0 is logged as "alpha 1", and 0.5 would be logged as "alpha
      // 0".
      fade.push_back("alpha " + std::to_string(static_cast<int>(a)));
    };
    h.rig_hides_windows = [this] { return rig_hides; };
    h.hide_popup_window = [this]() -> Result<void> {
      ++hides;
      return {};
    };
    return h;
  }
  std::size_t exact_count() {
    std::lock_guard lock(mutex);
    return exact.size();
  }
};

}  // namespace

TEST(PopupGlide, AStepNeverExceedsFiftyMillisecondsOfSpringTime) {
  auto t0 = GlideClock::now();
  struct Case {
    // A gap of 200 ms is cut to 0.05 s, and a clock reading 5 ms before the last step counts as no
    // time.
    GlideClock::duration gap;
    double dt;
  } cases[] = {{8ms, 0.008}, {50ms, 0.05}, {200ms, 0.05}, {-5ms, 0}};
  for (const auto& c : cases) EXPECT_NEAR(glide_step_seconds(t0, t0 + c.gap), c.dt, 1e-9);
}

TEST(PopupGlide, TheSpringGrowsAtOnceToTheBaseHeightAndSettles) {
  auto t0 = GlideClock::now();
  // 200 is under the base height of 300, so a single 8 ms step must reach at least 300 while
  // staying short of 500.
  auto r = record_from({0, 0, 600, 200}, {0, 0, 600, 500}, t0);
  EXPECT_FALSE(advance_glide(r, 0.008, t0 + 8ms));
  EXPECT_GE(r.current.height, 300);
  EXPECT_LT(r.current.height, 500);

  // Shrinking glides down without a jump.
  auto down = record_from({0, 0, 600, 500}, {0, 0, 600, 200}, t0);
  advance_glide(down, 0.008, t0 + 8ms);
  EXPECT_GT(down.current.height, 490);

  int steps = 0;
  auto now = t0;
  bool done = false;
  // The bound of 1000 steps ends the loop if the spring never settles. Being done proves little by
  // itself, since a glide is also cut off at 1200 ms, after 150 steps of 8 ms; hence the check of
  // the time used.
  while (!done && steps < 1000) {
    now += 8ms;
    done = advance_glide(r, 0.008, now);
    ++steps;
  }
  EXPECT_TRUE(done);
  EXPECT_LT(now - t0, GLIDE_LONGEST);  // settled, not cut off
  EXPECT_NEAR(r.current.height, 500, GLIDE_SETTLED_DISTANCE);
  EXPECT_FALSE(r.start);
}

TEST(PopupGlide, AGlideEndsAtItsLongestTime) {
  auto t0 = GlideClock::now();
  auto r = record_from({0, 0, 600, 300}, {0, 0, 600, 5000}, t0);
  // With no spring time given, the height cannot near 5000, so the clock alone decides: 1199 ms
  // goes on, 1200 ms ends.
  EXPECT_FALSE(advance_glide(r, 0.0, t0 + 1199ms));
  EXPECT_TRUE(advance_glide(r, 0.0, t0 + 1200ms));
  EXPECT_FALSE(r.start);
}

TEST(PopupGlide, FramesSitOnWholeDevicePixels) {
  Rect f{10.3, 20.26, 600.74, 301.1};
  // At scale 2 the x of 10.3 is 20.6 device pixels, rounded to 21, which is 10.5 points. A scale
  // of 0 or below is taken as 1.
  EXPECT_EQ(device_pixel_frame(f, 2), (Rect{10.5, 20.5, 600.5, 301.0}));
  EXPECT_EQ(device_pixel_frame(f, 0), (Rect{10, 20, 601, 301}));
  EXPECT_EQ(device_pixel_frame(f, -1), (Rect{10, 20, 601, 301}));
}

TEST(PopupGlide, AGlideShowsItsFramesAndEndsExactlyOnTarget) {
  FakeWindow main;
  StripLog log;
  ASSERT_TRUE(glide_height({0, 0, 600, 200}, {0, 0, 600, 500}, log.hooks()));
  // Runs the posted frames until the exact one is set, or until no step comes.
  while (log.exact_count() == 0 && main.run_one()) {
  }
  {
    std::lock_guard lock(log.mutex);
    ASSERT_FALSE(log.frames.empty());
    EXPECT_GE(log.frames.front().height, 300);
    ASSERT_EQ(log.exact.size(), 1u);
    EXPECT_EQ(log.exact[0], (Rect{0, 0, 600, 500}));
    EXPECT_EQ(log.heights.size(), log.frames.size());
  }
  EXPECT_TRUE(eventually([] { return !glide_thread_running(); }));
}

TEST(PopupGlide, RetargetingKeepsTheOneGlideAndItsNewTarget) {
  FakeWindow main;
  StripLog log;
  ASSERT_TRUE(glide_height({0, 0, 600, 300}, {0, 0, 600, 500}, log.hooks()));
  auto generation = glide_generation();
  auto before = GlideClock::now();
  // No step has run yet, so the first glide is still under way and this call must retarget it
  // instead of starting another.
  ASSERT_TRUE(glide_height({0, 0, 600, 350}, {0, 0, 600, 700}, log.hooks()));
  EXPECT_EQ(glide_generation(), generation);
  auto record = glide_record();
  EXPECT_EQ(record.target, (Rect{0, 0, 600, 700}));
  ASSERT_TRUE(record.start);
  EXPECT_GE(*record.start, before);  // the longest time counts from the retarget
  while (log.exact_count() == 0 && main.run_one()) {
  }
  std::lock_guard lock(log.mutex);
  ASSERT_EQ(log.exact.size(), 1u);
  EXPECT_EQ(log.exact[0].height, 700);
}

TEST(PopupGlide, SettingTheFrameDirectlyStopsTheGlide) {
  FakeWindow main;
  StripLog log;
  ASSERT_TRUE(glide_height({0, 0, 600, 300}, {0, 0, 600, 900}, log.hooks()));
  // Waits until a frame is queued, so that the stop has to void a step already posted and not
  // merely end the thread.
  ASSERT_TRUE(eventually([&] { return main.waiting() > 0; }));
  stop_glide();
  EXPECT_TRUE(eventually([] { return !glide_thread_running(); }));
  while (main.run_one(50ms)) {
  }
  std::lock_guard lock(log.mutex);
  EXPECT_TRUE(log.frames.empty());
  EXPECT_TRUE(log.exact.empty());
}

TEST(PopupGlide, AFrameForAClosedPopupIsDropped) {
  StripLog log;
  auto hooks = log.hooks();
  hooks.popup_exists = [] { return false; };
  // The frame carries the current generation, so it is not dropped for being stale; the missing
  // popup is the reason.
  apply_glide_frame({glide_generation(), {0, 0, 1, 500}, {0, 0, 1, 400}, true}, hooks);
  EXPECT_EQ(log.exact_count(), 0u);
}

TEST(PopupGlide, TheFadeOutTakesTheStripAwayUnlessItWasShownAgain) {
  struct Case {
    const char* name;
    bool shown_again;
    bool rig_hides;
    std::vector<std::string> fade;
  } cases[] = {
      {"plain", false, false, {"out", "alpha 1"}},
      {"shown within the wait", true, false, {}},
      {"rig keeps windows hidden", false, true, {"out", "alpha 0"}},
  };
  for (const auto& c : cases) {
    FakeWindow main;
    StripLog log;
    log.rig_hides = c.rig_hides;
    auto generation = claim_fade_out();
    ASSERT_TRUE(generation) << c.name;
    EXPECT_FALSE(claim_fade_out()) << c.name;  // no second fade while one runs
    ASSERT_TRUE(start_fade_out(*generation, log.hooks()));
    // An alpha set while the strip is visible overtakes the fade: its step still runs on the main
    // thread but touches nothing, and the fade is over all the same.
    if (c.shown_again) note_alpha_set_while_visible();
    EXPECT_EQ(main.waiting(), 0u);  // nothing before the wait
    ASSERT_TRUE(main.run_one()) << c.name;
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.fade, c.fade) << c.name;
    EXPECT_FALSE(fade_running()) << c.name;
  }
}

TEST(PopupGlide, AFadeThatCannotReachTheMainThreadHidesThePopup) {
  FakeWindow main;
  main.set_refuse(true);
  StripLog log;
  auto generation = claim_fade_out();
  ASSERT_TRUE(generation);
  // The post is refused after a wait of 1 ms, so the popup is hidden through hide_popup_window
  // instead. The running mark must clear too, or later claims would be turned down.
  ASSERT_TRUE(start_fade_out(*generation, log.hooks(), 1ms));
  EXPECT_TRUE(eventually([&] { return !fade_running(); }));
  EXPECT_TRUE(eventually([&] { return log.hides == 1; }));
}
