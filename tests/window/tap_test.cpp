/*
 * Checks double-tap detection by replaying timed key events, then checks the key choice and where
 * a double tap is sent. The timing cases run on plain integers in milliseconds, so no real clock
 * or keyboard takes part. The key choice is the exception to this isolation, because it is kept
 * outside the test and outlives it.
 */
#include "window/tap.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace tamlix::window;

namespace {

struct Ev {
  TapInput input;
  std::int64_t at;
};

// Counts the events at which feed_tap reports a finished pair. Each call starts from a fresh
// TapState, so no half-finished tap leaks from one case into the next.
int double_taps(const std::vector<Ev>& events) {
  TapState s;
  int n = 0;
  for (const auto& e : events) n += feed_tap(s, e.input, e.at) ? 1 : 0;
  return n;
}

constexpr auto P = TapInput::press;
constexpr auto R = TapInput::release;
constexpr auto O = TapInput::other;

}  // namespace

TEST(WindowTap, TheMachineHearsTwoCleanTapsCloseTogether) {
  struct Case {
    const char* what;
    std::vector<Ev> events;
    int expected;
  };
  // The gap is measured from press to press: 0 and 300 make a pair, 0 and 500 do not. In the third
  // case the presses at 500 and 700 pair up, so a tap that comes too late still serves as a new
  // first tap.
  const Case cases[] = {
      {"presses 300 ms apart, each held 100 ms", {{P, 0}, {R, 100}, {P, 300}, {R, 400}}, 1},
      {"presses 500 ms apart", {{P, 0}, {R, 100}, {P, 500}, {R, 600}}, 0},
      {"a third quick tap completes the pair", {{P, 0}, {R, 100}, {P, 500}, {R, 600}, {P, 700}, {R, 750}}, 1},
      {"a 700 ms hold then one quick tap", {{P, 0}, {R, 700}, {P, 800}, {R, 850}}, 0},
      {"a key pressed while held, then a quick tap", {{P, 0}, {O, 50}, {R, 100}, {P, 200}, {R, 250}}, 0},
      {"a click between the taps", {{P, 0}, {R, 100}, {O, 150}, {P, 200}, {R, 250}}, 0},
      {"a repeated press while held changes nothing", {{P, 0}, {P, 50}, {R, 100}, {P, 300}, {R, 350}}, 1},
      {"a release without a press", {{R, 10}, {P, 20}, {R, 50}, {P, 100}, {R, 150}}, 1},
      {"four quick taps make one pair and a new first tap", {{P, 0}, {R, 50}, {P, 100}, {R, 150}, {P, 200}, {R, 250}, {P, 300}, {R, 350}}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(double_taps(c.events), c.expected) << c.what;
}

TEST(WindowTap, ChosenKeyOutsideTheFourCountsAsNone) {
  set_tap_key(2);
  EXPECT_EQ(tap_key(), TapKey::option);
  set_tap_key(9);
  EXPECT_EQ(tap_key(), TapKey::none);
  // Puts the choice back to 0, since the setting would otherwise carry over into later tests in
  // the same process.
  set_tap_key(0);
}

TEST(WindowTap, DoubleTapGoesToTheFocusedWindowOrSummons) {
  EXPECT_EQ(double_tap_target(true, true, false), tamlix::core::TapTarget::main_page);
  EXPECT_EQ(double_tap_target(true, false, true), tamlix::core::TapTarget::popup);
  EXPECT_EQ(double_tap_target(true, false, false), tamlix::core::TapTarget::summon);
  EXPECT_EQ(double_tap_target(false, true, false), tamlix::core::TapTarget::summon);
  EXPECT_EQ(double_tap_line(true, true, false, tamlix::core::TapTarget::main_page),
            "double-tap: Inside (main=true popup=false) -> MainPage");
  EXPECT_EQ(double_tap_line(false, false, false, tamlix::core::TapTarget::summon),
            "double-tap: Elsewhere (main=false popup=false) -> Summon");
}
