/*
 * Checks the clock that fades a popup nobody touches: when it runs out, what restarts it, and how
 * reading requests and a pin change it. The first test covers the arithmetic and the pointer rules
 * as plain functions. The others put a popup up and let the running clock work on the shared
 * popup_state(), where idle_since_ms and idle_allowance_ms together set the moment of the fade.
 * They move idle_since_ms into the past instead of waiting out the full time, then watch the
 * fake's record or the state for the clock's answer.
 */
#include "popup_voice/linger.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "popup_voice/popup_fixture.hpp"
#include "popup_voice/pops.hpp"

using namespace tamlix::core;
using namespace tamlix::popup_voice;
using namespace std::chrono_literals;
using tamlix::test::eventually;
using tamlix::test::PopupFixture;

namespace {

// The idle clock's last look at the pointer was at this point.
bool clock_saw(double x, double y) {
  // The clock writes last_pointer from its own thread, so it is read under its lock.
  std::lock_guard hold(popup_state().pointer_lock);
  const auto& p = popup_state().last_pointer;
  return p && p->x == x && p->y == y;
}

TEST(PopupIdle, TheClockEndsAtItsAllowanceAndCountsOnlyAPointerThatMovedWhereItMatters) {
  // The clock is over from the exact millisecond on: 1,000 + 10,000 = 11,000, so 10,999 is too
  // early.
  EXPECT_FALSE(idle_over(10'999, 1'000, 10'000));
  EXPECT_TRUE(idle_over(11'000, 1'000, 10'000));
  // A wrapped sum would come to UINT64_MAX - 6, which already lies behind now, and would end the
  // clock at once.
  EXPECT_FALSE(idle_over(UINT64_MAX - 1, UINT64_MAX - 5, UINT64_MAX)) << "the sum saturates instead of wrapping";
  EXPECT_TRUE(idle_over(UINT64_MAX, UINT64_MAX - 5, UINT64_MAX));

  // The strip runs from 100 to 1200 across and from 500 to 800 down, with the far edges left out.
  const Rect strip{100, 500, 1100, 300};
  EXPECT_TRUE(point_inside(strip, {100, 500})) << "left and top edges are inside";
  EXPECT_FALSE(point_inside(strip, {1200, 600})) << "the right edge is outside";
  EXPECT_FALSE(point_inside(strip, {600, 800})) << "the bottom edge is outside";

  struct Case {
    const char* what;
    std::optional<Point> previous;
    Point now;
    bool over, focused, restarts;
  };
  // The two small moves show that the horizontal and vertical parts are added: 0.5 + 0.5 makes a
  // full point and counts, 0.4 + 0.4 does not. Measured in a straight line, the first would be
  // only about 0.71. A first look has nothing to compare with, so it does not restart the clock.
  const std::vector<Case> cases = {
      {"the first look", std::nullopt, {5, 5}, true, true, false},
      {"resting over her", Point{5, 5}, {5, 5}, true, false, false},
      {"moving over her by a point", Point{5, 5}, {5.5, 5.5}, true, false, true},
      {"moving under a point", Point{5, 5}, {5.4, 5.4}, true, false, false},
      {"moving elsewhere while she has the keyboard", Point{5, 5}, {50, 5}, false, true, true},
      {"moving elsewhere without the keyboard", Point{5, 5}, {50, 5}, false, false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pointer_restarts_clock(c.previous, c.now, c.over, c.focused), c.restarts) << c.what;
}

TEST_F(PopupFixture, AReadingRequestOnlyLengthensTheShowsAllowanceAndANewShowGivesTenSecondsAgain) {
  popped_reply();
  PopupState& s = popup_state();
  EXPECT_EQ(s.idle_allowance_ms.load(), 10'000u);
  popup_reading(30);
  popup_reading(20);
  EXPECT_EQ(s.idle_allowance_ms.load(), 30'000u) << "a shorter request shortened the allowance";
  // Requests are in seconds and capped at ten minutes, so 900 s becomes 600,000 ms.
  popup_reading(900);
  EXPECT_EQ(s.idle_allowance_ms.load(), 600'000u);
  popup_pin(true);
  // Starting the linger again for the same sequence is enough to put the allowance and the pin
  // back.
  start_linger(s.pop_seq.load());
  EXPECT_EQ(s.idle_allowance_ms.load(), 10'000u);
  EXPECT_FALSE(s.pinned.load()) << "a new show lets the pin go";
}

TEST_F(PopupFixture, APopupNobodyTouchesFadesAtTheEndOfItsAllowanceWithThePageToldFirst) {
  popped_reply();
  // A waiting report lets the last check show that an idle fade does not count as having read it.
  add_pending_report(popup_state(), {"/hq/Log/Reports/r.md", nlohmann::ordered_json{{"n", 1}}});
  const std::uint64_t seq = popup_state().pop_seq.load();
  // With 9.5 s of the 10 s already gone, the test has about half a second to wait.
  const std::uint64_t since = wall_ms() - 9'500;
  popup_state().idle_since_ms = since;
  ASSERT_TRUE(eventually([&] { return fake.count("fade 0 120") == 1; }, 5s)) << "the idle popup never faded";
  EXPECT_GE(wall_ms(), since + 10'000) << "faded before its allowance ran out";
  const auto told = fake.index_of("event dovrin://popup-idle popup");
  ASSERT_TRUE(told) << "the page was not told of the idle fade";
  EXPECT_LT(*told, *fake.index_of("fade 0 120")) << "the page heard of the fade after it began";
  EXPECT_EQ(popup_state().pop_seq.load(), seq) << "the fade moved the show on";
  EXPECT_EQ(pending_reports(popup_state()).size(), 1u) << "what came in must stay unread";
}

TEST_F(PopupFixture, APinnedPopupNeverFadesAndLettingGoGivesItTheFullAllowance) {
  popped_reply();
  popup_pin(true);
  const std::uint64_t before = wall_ms();
  // A minute of idleness is far beyond the allowance, so without the pin the next tick would fade
  // her. The clock instead moves the time up to now, which also proves that it has ticked.
  popup_state().idle_since_ms = before - 60'000;
  ASSERT_TRUE(eventually([&] { return popup_state().idle_since_ms.load() >= before; }))
      << "the clock did not keep a pinned popup's idle time at now";
  EXPECT_EQ(fake.count("fade 0 120"), 0);
  EXPECT_TRUE(popup_state_answer()["idle_left_ms"].is_null());
  popup_pin(false);
  const auto left = popup_state_answer()["idle_left_ms"];
  ASSERT_TRUE(left.is_number());
  // Because the pinned clock kept the idle time at now, nearly the whole 10 s is left on release;
  // the lower bound allows for a slow run.
  EXPECT_GT(left.get<std::uint64_t>(), 9'000u);
  EXPECT_LE(left.get<std::uint64_t>(), 10'000u);
}

TEST_F(PopupFixture, PopupStateGivesItsKeysInOrderWithDefaultsBeforeAnyPlacement) {
  {
    // The state is shared and may hold the size of an earlier show, so zeros are set to stand for
    // no placement yet.
    std::lock_guard hold(popup_state().size_lock);
    popup_state().width = popup_state().height = 0;
  }
  auto hidden = popup_state_answer();
  std::vector<std::string> keys;
  // The answer is an ordered_json, which keeps the order of insertion, so the order of the keys
  // can be compared too.
  for (const auto& item : hidden.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"pending", "visible", "focused", "linger_secs", "idle_secs", "idle_left_ms",
                                            "width", "height"}));
  EXPECT_EQ(hidden["width"], 1100);
  EXPECT_EQ(hidden["height"], 300);
  EXPECT_EQ(hidden["visible"], false);
  EXPECT_EQ(hidden["focused"], false);
  EXPECT_TRUE(hidden["idle_left_ms"].is_null());
  EXPECT_EQ(hidden["linger_secs"], 10);

  add_pending_report(popup_state(), {"/hq/Log/Reports/a.md", nlohmann::ordered_json{{"title", "a"}}});
  popped_reply();
  popup_reading(31);
  auto up = popup_state_answer();
  EXPECT_EQ(up["visible"], true);
  EXPECT_EQ(up["idle_secs"], 31);
  // Only the report's JSON is handed out; the path stored with it stays behind.
  EXPECT_EQ(up["pending"], nlohmann::ordered_json::parse(R"([{"title":"a"}])"));
  EXPECT_EQ(up["height"], 300) << "the placed strip's height";
}

TEST_F(PopupFixture, APointerMovingOverTheStripRestartsTheClockAndOneMovingElsewhereDoesNotWithoutTheKeyboard) {
  popped_reply();
  const Rect f = fake.frame_now();
  fake.point_at(f.x + 10, f.y + 10);
  // The clock must have seen a first position, since a first look does not count as a move.
  ASSERT_TRUE(eventually([&] { return clock_saw(f.x + 10, f.y + 10); })) << "the clock never looked at the pointer";
  // Five seconds back is old enough for a restart to show, yet well inside the 10 s allowance, so
  // no fade gets in the way.
  std::uint64_t stale = wall_ms() - 5'000;
  popup_state().idle_since_ms = stale;
  fake.point_at(f.x + 20, f.y + 10);
  ASSERT_TRUE(eventually([&] { return popup_state().idle_since_ms.load() > stale; })) << "a move over her did not count";

  fake.point_at(f.x - 50, f.y - 50);
  // The move off the strip has to be seen before the time is set back, so that the next move
  // starts and ends outside it.
  ASSERT_TRUE(eventually([&] { return clock_saw(f.x - 50, f.y - 50); }));
  stale = wall_ms() - 5'000;
  popup_state().idle_since_ms = stale;
  fake.point_at(f.x - 80, f.y - 50);
  ASSERT_TRUE(eventually([&] { return clock_saw(f.x - 80, f.y - 50); }));
  // A later look means the tick that saw the move has finished judging it.
  fake.point_at(f.x - 110, f.y - 50);
  ASSERT_TRUE(eventually([&] { return clock_saw(f.x - 110, f.y - 50); }));
  EXPECT_EQ(popup_state().idle_since_ms.load(), stale) << "a move elsewhere counted while she has no keyboard";
}

}  // namespace
