/*
 * Follows timers from being set, through going off and ringing, to being stopped, then checks the
 * process that plays the ring and the commands over the same store. The timer operations take the
 * folder and the current time as arguments, so most tests pass a later number where they would
 * otherwise wait. The commands take no time, so their test works from the real clock. The ring
 * slot is shared by the whole process, which is why its test silences it at both ends.
 */
#include "timers/timer_ops.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/command_table.hpp"
#include "core/spawn.hpp"
#include "core/text.hpp"
#include "support/saved_hq.hpp"
#include "support/test_support.hpp"
#include "timers/commands.hpp"
#include "timers/timer_views.hpp"

using namespace tamlix;
using namespace tamlix::timers;
using tamlix::test::TempDir;

namespace {

constexpr std::int64_t kOpsNow = 1'767'348'000;

// `secs` is both the length and the distance from kOpsNow, so in(0) and in(-3) describe times that
// are not in the future.
SetSpec in(std::int64_t secs, std::string label = "", TimerKind kind = TimerKind::timer) {
  return SetSpec{kind, std::move(label), kOpsNow + secs, secs};
}

// Marks the timer as gone off at its time, as the watch would.
void fire(const std::filesystem::path& dir, std::uint64_t id) {
  // A failed ASSERT in a helper returns from the helper only; the calling test goes on.
  ASSERT_TRUE(change_timer_file(dir, [&](TimersFile& f) -> Result<void> {
    for (Timer& t : f.timers)
      if (t.id == id) t.fired_at = t.fires_at;
    return {};
  }));
}

}  // namespace

TEST(TimerOps, SettingKeepsItsLimits) {
  TempDir tmp;
  // 604800 is 7 * 86400, the longest length accepted; one second more is refused below.
  auto week = set_timer(tmp.path(), in(604800), kOpsNow);
  ASSERT_TRUE(week) << week.error();
  EXPECT_EQ(week->id, 1u);
  // Compared after the refusals to show that a refused timer leaves the file untouched.
  const std::string before = tamlix::test::read_all(tmp / "timers.json");
  const std::pair<SetSpec, const char*> refused[] = {
      {in(604801), "that's more than a week out. that's a calendar, not a timer."},
      {in(0), "that's not a length of time."},
      {in(-3), "that's not a length of time."},
  };
  for (const auto& [spec, sentence] : refused) {
    auto r = set_timer(tmp.path(), spec, kOpsNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), sentence);
  }
  EXPECT_EQ(tamlix::test::read_all(tmp / "timers.json"), before);
  // These 19 and the week-long timer make 20. Reminders and timers count towards the same limit.
  for (int i = 1; i < 20; ++i) ASSERT_TRUE(set_timer(tmp.path(), in(60 + i, "", i % 2 ? TimerKind::reminder : TimerKind::timer), kOpsNow));
  auto full = set_timer(tmp.path(), in(60), kOpsNow);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "20 are already running. cancel one first.");
  // One that has gone off, even ringing, no longer counts.
  fire(tmp.path(), 2);
  EXPECT_TRUE(set_timer(tmp.path(), in(60), kOpsNow));
}

TEST(TimerOps, StoppingStopsOnlyWhatRings) {
  TempDir tmp;
  const std::uint64_t a = set_timer(tmp.path(), in(10, "tea"), kOpsNow)->id;
  const std::uint64_t b = set_timer(tmp.path(), in(20), kOpsNow)->id;
  const std::uint64_t r = set_timer(tmp.path(), in(5, "walk", TimerKind::reminder), kOpsNow)->id;
  const std::uint64_t ahead = set_timer(tmp.path(), in(3000), kOpsNow)->id;
  // `ahead` is not fired, so it is the one timer still pending below.
  for (std::uint64_t id : {a, b, r}) fire(tmp.path(), id);
  // 30 s on, the times of a (10 s), b (20 s) and r (5 s) have all passed, yet two ring, because r
  // is a reminder.
  const std::int64_t later = kOpsNow + 30;
  auto ringing = ringing_timers(tmp.path(), later);
  ASSERT_EQ(ringing.size(), 2u);
  EXPECT_EQ(ringing[0].id, a);
  EXPECT_EQ(ringing[0].name, "the tea timer");
  EXPECT_EQ(pending_timers(tmp.path(), later).size(), 1u);
  EXPECT_EQ(pending_timers(tmp.path(), later)[0].id, ahead);

  EXPECT_TRUE(stop_timer(tmp.path(), ahead, "popup", later)->empty()) << "an id that does not ring stops nothing";
  EXPECT_TRUE(stop_timer(tmp.path(), r, "popup", later)->empty()) << "a reminder never rings";
  auto one = stop_timer(tmp.path(), b, "phone", later);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(stopped_words(*one, 1), "stopped your 20 second timer.");
  EXPECT_EQ(ringing_timers(tmp.path(), later).size(), 1u);
  // 899 s after its time it still rings; at 900 s it is past stopping.
  EXPECT_EQ(stop_timer(tmp.path(), std::nullopt, "chat", kOpsNow + 10 + 900)->size(), 0u);
  // Has to come after the 900 s call. It stops a, the last one ringing, so if it ran first the
  // other call would find nothing whatever the limit was.
  EXPECT_EQ(stop_timer(tmp.path(), std::nullopt, "chat", kOpsNow + 10 + 899)->size(), 1u);
  EXPECT_EQ(stopped_words({}, 3), "stopped all 3.");
}

TEST(TimerOps, TimeLeftInShortWords) {
  // At most two units are shown and the rest is cut, not rounded: 86399 s is 23h 59m 59s and loses
  // its seconds, and 90061 s is 1d 1h 1m 1s and loses its minutes too.
  const std::pair<std::int64_t, const char*> cases[] = {
      {-5, "0s"}, {59, "59s"}, {60, "1m 00s"}, {134, "2m 14s"}, {3600, "1h 00m"},
      {86399, "23h 59m"}, {86400, "1d 0h"}, {90061, "1d 1h"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(fmt_left(secs), text) << secs;
}

TEST(TimerOps, TheRingSlotHoldsOnePlayerAndSilencingKillsItsGroup) {
  TempDir tmp;
  silence_ring();
  std::vector<pid_t> started;
  auto start = [&]() -> Result<pid_t> {
    // The shell puts a sleep in the background and waits for it, so the group has two members.
    // Killing the shell alone would leave the sleep running.
    core::SessionChild child{"/bin/sh", {"-c", "sleep 30 & wait"}, tmp.path(), {}, "/dev/null", tmp / "out", tmp / "err"};
    pid_t pid = TAMLIX_TRY(core::spawn_session_child(child));
    started.push_back(pid);
    return pid;
  };
  ASSERT_EQ(*keep_ring_playing(start), RingSlot::started);
  // `start` must not run again while a player is alive; the size of `started` proves it did not.
  ASSERT_EQ(*keep_ring_playing(start), RingSlot::already_playing);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(ring_player_pid(), started[0]);
  silence_ring();
  EXPECT_FALSE(ring_player_pid());
  // The player's whole group goes, the shell's sleeping child too (its
  // parent is gone, so init reaps it a moment later).
  bool group_gone = false;
  for (int i = 0; i < 500 && !group_gone; ++i) {
    // Signal 0 delivers nothing and only asks whether the group exists. 500 tries of 10 ms make
    // the 5 s named in the message.
    group_gone = ::kill(-started[0], 0) == -1;
    if (!group_gone) ::usleep(10'000);
  }
  EXPECT_TRUE(group_gone) << "process group " << started[0] << " still has members 5 s after the silence";
  EXPECT_EQ(*keep_ring_playing(start), RingSlot::started) << "a silenced slot takes the next ring";
  silence_ring();
}

TEST(TimerCommands, ListRingAndStop) {
  tamlix::test::SavedHq saved;
  core::CommandTable table;
  register_timers_commands(table);
  EXPECT_EQ(*tamlix::test::call_command(table, "timers_running", core::json::Json::object()), "[]");
  EXPECT_EQ(*tamlix::test::call_command(table, "timers_ringing", core::json::Json::object()), "[]");
  EXPECT_EQ(*tamlix::test::call_command(table, "timers_stop", core::json::Json::object()), "0");
  const std::int64_t now = core::unix_now_secs();
  ASSERT_TRUE(set_timer(saved.data, SetSpec{TimerKind::reminder, "walk", now + 50, std::nullopt}, now));
  ASSERT_TRUE(set_timer(saved.data, SetSpec{TimerKind::timer, "tea", now + 5, 5}, now));
  ASSERT_TRUE(set_timer(saved.data, SetSpec{TimerKind::timer, "", now + 5, 5}, now));
  // Indexes follow the order of setting, so 1 is tea (id 2) and 2 is the unnamed timer (id 3).
  // fires_at moves back along with fired_at, because the length of a ring is measured from
  // fires_at: 10 s ago still rings, 901 s ago does not.
  ASSERT_TRUE(change_timer_file(saved.data, [&](TimersFile& f) -> Result<void> {
    f.timers[1].fired_at = f.timers[1].fires_at = now - 10;
    f.timers[2].fired_at = f.timers[2].fires_at = now - 901;
    return {};
  }));
  EXPECT_EQ(*tamlix::test::call_command(table, "timers_running", core::json::Json::object()),
            fmt::format(R"([{{"id":1,"kind":"reminder","label":"walk","firesAt":{}}}])", now + 50));
  EXPECT_EQ(*tamlix::test::call_command(table, "timers_ringing", core::json::Json::object()),
            fmt::format(R"([{{"id":2,"label":"tea","name":"the tea timer","firesAt":{}}}])", now - 10));
  EXPECT_EQ(*tamlix::test::call_command(table, "timers_stop", core::json::Json{{"id", 3}}), "0")
      << "one 900 s past its time no longer rings";
  // Without an id the command stops whatever rings, and the answer is how many that was: tea
  // alone.
  EXPECT_EQ(*tamlix::test::call_command(table, "timers_stop", core::json::Json{{"by", "popup escape"}}), "1");
  EXPECT_EQ(*tamlix::test::call_command(table, "timers_ringing", core::json::Json::object()), "[]");
}
