/*
 * Checks the words she answers with when timers are set, cancelled, listed or going off, and the
 * state those answers leave behind. Requests are built by hand and passed to change_timers with a
 * fixed clock, so times and remaining lengths can be compared exactly. Each test that stores
 * timers has its own temporary folder, and its steps build on the file left by the steps before.
 * The action fields and the stop reflex run on the real clock, so those tests look for stable
 * parts of a reply or for no clock time at all.
 */
#include "turn/timer_replies.hpp"

#include <gtest/gtest.h>

#include "core/state_words.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"
#include "timers/timer_ops.hpp"
#include "timers/timer_words.hpp"
#include "turn/reflex_chain.hpp"

namespace tamlix::turn {
namespace {

using timers::SetSpec;
using timers::Timer;
using timers::TimerKind;
using timers::TimerRequest;

// With no offset the clock times in the replies are UTC, so the fixed moment used below reads as
// 10:00 am.
constexpr std::int64_t kOffset = 0;

// The default asks for timers alone. Passing no kind together with all also takes in reminders.
TimerRequest cancel(std::string label, bool all = false, std::optional<TimerKind> kind = TimerKind::timer) {
  TimerRequest r;
  r.kind = TimerRequest::Kind::cancel;
  r.label = std::move(label);
  r.all = all;
  r.timer_kind = kind;
  return r;
}

TimerRequest check(std::string label = "") {
  TimerRequest r;
  r.kind = TimerRequest::Kind::check;
  r.label = std::move(label);
  return r;
}

// Sets a timer through the same door as her instant answer, gone off `ago` seconds before now when given.
void put(const std::filesystem::path& dir, SetSpec spec, std::int64_t now, std::optional<std::int64_t> ago = {}) {
  // The clock given here lies one second before the ring, or before now, because a timer must be
  // set ahead of its firing time. A failed assertion returns from this helper but does not end the
  // test that called it.
  auto made = timers::set_timer(dir, spec, now - ago.value_or(0) - 1);
  ASSERT_TRUE(made) << made.error();
  if (!ago) return;
  // Rewrites the stored row as if it had already gone off. The inner assignment returns the
  // optional, so due time and fired time get the same value.
  ASSERT_TRUE(timers::change_timer_file(dir, [&](timers::TimersFile& f) -> Result<void> {
    for (Timer& t : f.timers)
      if (t.id == made->id) t.fires_at = *(t.fired_at = now - *ago);
    return {};
  }));
}

TEST(TimerReplies, CancellingAsksWhichOneAndSaysWhatItDid) {
  test::TempDir dir;
  const std::int64_t now = 1'767'348'000;
  EXPECT_EQ(change_timers(dir.path(), cancel(""), now, kOffset, {}), "nothing to cancel. no timers running.");
  put(dir.path(), {TimerKind::timer, "pasta", now + 600, 600}, now);
  put(dir.path(), {TimerKind::timer, "", now + 600, 600}, now);
  // A copy of the file, compared after both questions to show that neither the unclear nor the
  // unknown label touched it.
  const std::string before = test::read_all(dir / "timers.json");
  EXPECT_EQ(change_timers(dir.path(), cancel(""), now, kOffset, {}),
            "which one? the pasta timer, your 10 minute timer. or say \"cancel all timers\".");
  EXPECT_EQ(change_timers(dir.path(), cancel("tea"), now, kOffset, {}),
            "no timer called \"tea\". running: the pasta timer, your 10 minute timer.");
  EXPECT_EQ(test::read_all(dir / "timers.json"), before) << "asking changes nothing";
  // One minute has passed of ten, so 540 seconds remain, shown as 9m 00s.
  EXPECT_EQ(change_timers(dir.path(), cancel("pasta"), now + 60, kOffset, {}), "cancelled the pasta timer. it had 9m 00s left.");
  put(dir.path(), {TimerKind::reminder, "walk", now + 900, std::nullopt}, now);
  // The two are the unnamed timer and the walk reminder, since pasta is already gone.
  EXPECT_EQ(change_timers(dir.path(), cancel("", true, std::nullopt), now, kOffset, {}), "cancelled all 2.");
  EXPECT_TRUE(timers::active_timers(timers::load_timers(dir.path()).timers).empty());
  // With nothing ahead, a cancel stops what rings instead.
  put(dir.path(), {TimerKind::timer, "tea", now + 5, 5}, now, 30);
  EXPECT_EQ(change_timers(dir.path(), cancel(""), now, kOffset, {}), "stopped the tea timer.");
  EXPECT_TRUE(timers::ringing_timers(dir.path(), now).empty());
}

TEST(TimerReplies, CheckingListsWhatRuns) {
  test::TempDir dir;
  const std::int64_t now = 1'767'348'000;  // 10:00 UTC
  EXPECT_EQ(change_timers(dir.path(), check(), now, kOffset, {}), "nothing running. no timers, no reminders.");
  // Fired an hour ago, so it is mentioned as the last one and not as running.
  put(dir.path(), {TimerKind::timer, "tea", now + 5, 5}, now, 3600);
  EXPECT_EQ(change_timers(dir.path(), check(), now, kOffset, {}),
            "nothing running. the last one, the tea timer, went off at 9:00 am.");
  put(dir.path(), {TimerKind::timer, "pasta", now + 125, 600}, now);
  // 125 seconds are 2m 05s. The clock time drops the seconds, so 10:02:05 reads 10:02 am.
  EXPECT_EQ(change_timers(dir.path(), check(), now, kOffset, {}), "pasta: **2m 05s** left (at 10:02 am).");
  put(dir.path(), {TimerKind::timer, "", now + 60, 60}, now);
  // The list runs by firing time: the one-minute timer was set last but comes first.
  EXPECT_EQ(change_timers(dir.path(), check(), now, kOffset, {}),
            "2 running:\n- 1 minute timer: **1m 00s** left (at 10:01 am)\n- pasta: **2m 05s** left (at 10:02 am)");
  EXPECT_EQ(change_timers(dir.path(), check("pasta"), now, kOffset, {}), "pasta: **2m 05s** left (at 10:02 am).");
  EXPECT_EQ(change_timers(dir.path(), check("tea"), now, kOffset, {}).substr(0, 10), "2 running:")
      << "a label that names none of them lists them all";
}

TEST(TimerReplies, SetConfirmationsVaryAndRefusalsPassThrough) {
  test::TempDir dir;
  const std::int64_t now = 1'767'348'000;
  TimerRequest set;
  set.kind = TimerRequest::Kind::set;
  set.spec = {TimerKind::timer, "pasta", now + 600, 600};
  // Timer 1 takes variant 1 of three.
  EXPECT_EQ(change_timers(dir.path(), set, now, kOffset, {}), "timer set: pasta, 10 minutes. goes off at 10:10 am.");
  // Timer 2 would take variant 2, but its words still stand in a recent line of hers.
  EXPECT_EQ(change_timers(dir.path(), set, now, kOffset, {"fine. tea, 5 minutes. i'll pop up at 9:00 am."}),
            "10 minutes for pasta. i'll come get you at 10:10 am.");
  // The spec still says 600 seconds, so it is the firing time, equal to now, that gets it refused.
  set.spec.fires_at = now;
  EXPECT_EQ(change_timers(dir.path(), set, now, kOffset, {}), "that's not a length of time.");
  set.spec = {TimerKind::reminder, "", now + 3600, std::nullopt};
  EXPECT_EQ(change_timers(dir.path(), set, now, kOffset, {}),
            "reminder set for 11:00 am. you didn't say what for, so i'll just show up.");
}

TEST(TimerReplies, TheActionBlocksTimerFields) {
  test::TempDir dir;
  // A field with nothing but blanks counts as absent, and with no field left there is no reply at
  // all.
  EXPECT_FALSE(apply_timer_actions(dir.path(), std::nullopt, std::string("  "), std::nullopt));
  EXPECT_EQ(*apply_timer_actions(dir.path(), std::string("pasta"), std::nullopt, std::nullopt),
            "(that timer wasn't set: no time in \"pasta\".)");
  // Both fields are handled in one call, timer first, and their results are joined in a single
  // bracket.
  const auto set = apply_timer_actions(dir.path(), std::string(" 10 minutes "), std::string("in 2 hours to call mom"),
                                       std::nullopt);
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->starts_with("(set: your 10 minute timer, goes off at ")) << *set;
  EXPECT_NE(set->find(". set: the reminder \"call mom\", goes off at "), std::string::npos) << *set;
  // Case does not matter for "all", and it covers the timer and the reminder alike.
  EXPECT_EQ(*apply_timer_actions(dir.path(), std::nullopt, std::nullopt, std::string("ALL")), "(cancelled all 2.)");
  // A week is 168 hours, so 200 is refused. The refusal does not stop the cancel field, whose own
  // reply follows in the same bracket.
  EXPECT_EQ(*apply_timer_actions(dir.path(), std::string("in 200 hours"), std::nullopt, std::string("tea")),
            "(that timer wasn't set: that's more than a week out. that's a calendar, not a timer. nothing to cancel. "
            "no timers running.)");
}

TEST(TimerReplies, RingLinesAndPushes) {
  const std::int64_t now = 1'767'348'000;
  const Timer tea{3, TimerKind::timer, "tea", now - 300, now, 300, now, {}, {}, {}};
  EXPECT_EQ(ring_text(tea, false, {}, now, kOffset), "**tea**: your 5 minute timer is done.");
  // The time told is the moment it fired, 10:00, although an hour has passed since.
  EXPECT_EQ(ring_text(tea, true, {}, now + 3600, kOffset), "**the tea timer** went off at 10:00 am, while the app was closed.");
  const Timer walk{2, TimerKind::reminder, "walk", now - 300, now, {}, now, {}, {}, {}};
  EXPECT_EQ(ring_text(walk, false, {}, now, kOffset), "this is your reminder. **walk**.");
  // With neither a label nor a length there is nothing to name, so even a timer falls back to the
  // wording for a reminder.
  const Timer bare{1, TimerKind::timer, "", now - 300, now, std::nullopt, now, {}, {}, {}};
  EXPECT_EQ(ring_text(bare, false, {}, now, kOffset), "it's 10:00 am. you asked me to remind you of something. this is that.");
  // The notification is one plain line: bold marks and backticks go, runs of blanks and newlines
  // shrink to one space, and the fenced card is left out whole.
  const auto push = ring_push(3, "**tea**:  your `5`\n\nminute timer.\n```card note\n{\"heading\":\"x\"}\n```\nbye");
  EXPECT_EQ(push.title, "Timer");
  EXPECT_EQ(push.body, "tea: your 5 minute timer. bye");
  const std::string long_line(300, 'a');
  // A body of 300 characters is cut to 240, and the ellipsis comes on top of those.
  EXPECT_EQ(push_body_text(long_line), std::string(240, 'a') + "…");
}

TEST(TimerReplies, TheStopReflexComesFirstAndAnswersAtOnce) {
  test::TempDir dir;
  const ReflexPlaces at{dir / "data", dir / "hq", dir / "home"};
  // The check whether a reflex takes a message has no clock parameter, so the timers here are set
  // against the real time.
  const std::int64_t now = core::unix_now_secs();
  EXPECT_FALSE(timer_stop_reflex(at.data_folder, "stop")) << "with nothing ringing, stop is no timer request";
  EXPECT_FALSE(reflex_takes_at_once(at, "stop"));
  // Gone off 20 seconds ago, which is recent enough to be ringing still, so "stop" now has
  // something to act on.
  put(at.data_folder, {TimerKind::timer, "tea", now + 5, 5}, now, 20);
  EXPECT_TRUE(reflex_takes_at_once(at, "stop it please"));
  const ReflexOutcome stopped = try_reflexes(at, "stop it please", now, false);
  ASSERT_TRUE(stopped.answer);
  EXPECT_EQ(stopped.answer->text, "stopped the tea timer.");
  EXPECT_TRUE(timers::ringing_timers(at.data_folder, now).empty());
  EXPECT_TRUE(reflex_takes_at_once(at, "set a timer for 10 minutes"));
  const ReflexOutcome set = try_reflexes(at, "set a timer for 10 minutes", now, true);
  ASSERT_TRUE(set.answer);
  EXPECT_NE(set.answer->text.find("10 minutes"), std::string::npos) << set.answer->text;
  // The stopped tea timer has already fired and no longer counts as active, so the one left is the
  // new timer.
  ASSERT_EQ(timers::active_timers(timers::load_timers(at.data_folder).timers).size(), 1u);
  // A question that mentions a timer is not taken as a request about one.
  EXPECT_FALSE(reflex_takes_at_once(at, "why didn't my timer ring"));
}

}  // namespace
}  // namespace tamlix::turn
