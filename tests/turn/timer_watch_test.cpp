/*
 * Drives the timer watch one pass at a time and records what it does to the popup, the sound, the
 * phone and the transcript. A fake world supplies the clock and the window state through hooks and
 * collects the calls that come back, while the timers themselves live in a real file. A test sets
 * timers, moves the clock, runs a pass and then compares the records. The ring player is a real
 * child process known to the timers code, so it has to be silenced when a test ends.
 */
#include "turn/timer_watch.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "core/spawn.hpp"
#include "support/test_support.hpp"
#include "timers/timer_ops.hpp"
#include "turn/heard_events.hpp"

namespace tamlix::turn {
namespace {

using timers::SetSpec;
using timers::Timer;
using timers::TimerKind;

// A stand-in window and phone: what the watch did, and a real child for the ring player.
struct FakeWorld {
  // Must come first: the data and sound paths are built from it, and it is removed last.
  test::TempDir tmp;
  std::filesystem::path data = tmp / "data";
  std::filesystem::path sound = tmp / "timer-ring.wav";
  std::int64_t now = 1'767'348'000;
  bool popup = true;
  bool popup_up = false;
  bool her_page = false;
  bool backstage = false;
  bool player_lingers = true;  // false: each play ends at once, so the ring starts again
  int shown = 0;
  int popup_chimes = 0;
  int app_chimes = 0;
  std::vector<double> volumes;
  std::vector<phone_apns::ApnsNote> pushes;

  // The sound file has to exist but is not played here, so a few bytes are enough.
  FakeWorld() { test::write_file(sound, "RIFF"); }
  // Ends a sleeping player left by the test. The temporary folder it runs in is still there while
  // this body runs.
  ~FakeWorld() { timers::silence_ring(); }

  // The hooks hold a pointer to this object and read its fields when called, so a test can change
  // the clock or a window between passes. They must not outlive the world.
  TimerWatchHooks hooks() {
    TimerWatchHooks h;
    h.now = [this] { return now; };
    h.popup_exists = [this] { return popup; };
    h.popup_is_up = [this] { return popup_up; };
    h.main_window = [this] {
      core::MainWindowReading m;
      m.exists = m.visible = true;
      m.her_page_shown = her_page;
      return m;
    };
    h.show_popup = [this] { ++shown; };
    h.popup_chime = [this] { ++popup_chimes; };
    h.play_chime = [this] {
      ++app_chimes;
      return std::string("played");
    };
    h.start_ring = [this](const std::filesystem::path&, double volume) -> Result<pid_t> {
      volumes.push_back(volume);
      // A real process gives the ring a pid to look for. The exec replaces the shell, so that pid
      // belongs to the sleep itself and ending it leaves nothing behind.
      core::SessionChild child{"/bin/sh", {"-c", player_lingers ? "exec sleep 30" : "exit 0"}, tmp.path(), {},
                               "/dev/null", "/dev/null", "/dev/null"};
      return core::spawn_session_child(child);
    };
    h.push = [this](const std::filesystem::path&, const phone_apns::ApnsNote& job) { pushes.push_back(job); };
    h.backstage = [this] { return backstage; };
    return h;
  }

  // The watch takes the current fake time as its start, which later separates a timer missed
  // before the program ran from one that came due during a sleep.
  TimerWatch watch() { return start_timer_watch(data, tmp.path(), now); }

  std::uint64_t set(SetSpec spec) {
    auto made = timers::set_timer(data, spec, now);
    EXPECT_TRUE(made) << made.error();
    // A refused timer has been recorded as a failure by now; 0 just lets the test go on.
    return made ? made->id : 0;
  }

  template <class Job>
  std::vector<Job> pushed() const {
    // Pushes of all kinds share one list, so this picks out one kind and keeps the order they were
    // sent in.
    std::vector<Job> out;
    for (const auto& p : pushes)
      if (const auto* j = std::get_if<Job>(&p)) out.push_back(*j);
    return out;
  }

  std::string transcript() const { return test::read_all(data / "transcript.jsonl"); }
};

TimerWatch watch_with_sound(FakeWorld& w) {
  TimerWatch watch = w.watch();
  watch.ring_sound = w.sound;
  return watch;
}

// Waits for the player to end on its own (the fake that exits at once).
void wait_player_gone() {
  // Waits at most 500 times 10 milliseconds, about five seconds, and then returns even if the
  // player is still there.
  for (int i = 0; i < 500 && timers::ring_player_pid(); ++i) ::usleep(10'000);
}

TEST(TimerWatch, ADueTimerGoesOffRingsAndStops) {
  FakeWorld w;
  heard::HeardEvents events;
  TimerWatch watch = watch_with_sound(w);
  const std::uint64_t id = w.set({TimerKind::timer, "tea", w.now + 10, 10});
  timer_watch_pass(watch, w.hooks());
  EXPECT_TRUE(w.transcript().empty()) << "nothing is due yet";
  ASSERT_EQ(w.pushed<phone_apns::TimerSync>().size(), 1u) << "the phone hears of the new timer";

  // Now exactly at the firing time, which already counts as due.
  w.now += 10;
  timer_watch_pass(watch, w.hooks());
  const Timer fired = timers::load_timers(w.data).timers.at(0);
  EXPECT_EQ(fired.fired_at, w.now);
  // The stored row keeps the id of the line spoken for it, and the transcript must hold the same
  // id.
  ASSERT_TRUE(fired.line_id);
  EXPECT_NE(w.transcript().find("time's up on **tea**. that was 10 seconds."), std::string::npos) << w.transcript();
  EXPECT_NE(w.transcript().find(*fired.line_id), std::string::npos);
  EXPECT_EQ(w.volumes, std::vector<double>{0.55});
  EXPECT_TRUE(timers::ring_player_pid());
  EXPECT_EQ(w.shown, 1) << "the hidden popup comes up for the ring bar";
  EXPECT_EQ(w.popup_chimes + w.app_chimes, 0) << "the ring is the sound";
  ASSERT_EQ(w.pushed<phone_apns::TimerRing>().size(), 1u);
  // The push carries the spoken sentence without its bold marks.
  EXPECT_EQ(w.pushed<phone_apns::TimerRing>()[0].body, "time's up on tea. that was 10 seconds.");
  const auto changed = events.named("dovrin://timers-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["ringing"][0]["id"], id);
  EXPECT_EQ(changed[0]["ringing"][0]["name"], "the tea timer");
  EXPECT_EQ(events.named("dovrin://reply-popped").size(), 1u);

  // The same ring goes on: no second player while one plays.
  w.now += 1;
  timer_watch_pass(watch, w.hooks());
  EXPECT_EQ(w.volumes.size(), 1u);

  // Stops the timer through the store, as the popup would, and not through the watch.
  ASSERT_EQ(timers::stop_timer(w.data, std::nullopt, "popup", w.now)->size(), 1u);
  EXPECT_FALSE(timers::ring_player_pid()) << "stopping silences the ring at once";
  // After this further pass the empty ringing list has been announced and the phone has been told
  // which id to stop.
  timer_watch_pass(watch, w.hooks());
  const auto after = events.named("dovrin://timers-changed");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[1]["ringing"].empty());
  ASSERT_EQ(w.pushed<phone_apns::TimerStop>().size(), 1u);
  EXPECT_EQ(w.pushed<phone_apns::TimerStop>()[0].ids, std::vector<std::uint64_t>{id});
}

TEST(TimerWatch, TheRingGrowsLouderRepushesAndEndsAfterItsTime) {
  FakeWorld w;
  // A player that ends at once lets the next pass start another, so five passes show five volumes
  // while the clock stands still.
  w.player_lingers = false;
  heard::HeardEvents events;
  TimerWatch watch = watch_with_sound(w);
  const std::uint64_t id = w.set({TimerKind::timer, "", w.now + 1, 1});
  w.now += 1;
  for (int i = 0; i < 5; ++i) {
    timer_watch_pass(watch, w.hooks());
    wait_player_gone();
  }
  EXPECT_EQ(w.volumes, (std::vector<double>{0.55, 0.70, 0.85, 1.0, 1.0}));
  // Starting the sound again does not push again; that goes by the clock, which has not moved.
  EXPECT_EQ(w.pushed<phone_apns::TimerRing>().size(), 1u);
  // By 28 seconds after it fired the phone is reminded a second time.
  w.now += 28;
  timer_watch_pass(watch, w.hooks());
  const auto rings = w.pushed<phone_apns::TimerRing>();
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_EQ(rings[1].id, id);
  EXPECT_TRUE(rings[1].body.ends_with("(still ringing)")) << rings[1].body;
  // Exactly 900 seconds after the due time the ring is already over: the ringing list is empty and
  // a stop goes to the phone.
  w.now = timers::load_timers(w.data).timers[0].fires_at + 900;
  timer_watch_pass(watch, w.hooks());
  const auto changed = events.named("dovrin://timers-changed");
  ASSERT_FALSE(changed.empty());
  EXPECT_TRUE(changed.back()["ringing"].empty());
  EXPECT_EQ(w.pushed<phone_apns::TimerStop>().size(), 1u);
  const std::size_t played = w.volumes.size();
  timer_watch_pass(watch, w.hooks());
  EXPECT_EQ(w.volumes.size(), played) << "a ring 900 s past its time is over";
}

TEST(TimerWatch, AReminderSpeaksOnceAndNeverRings) {
  FakeWorld w;
  TimerWatch watch = watch_with_sound(w);
  w.set({TimerKind::reminder, "stretch", w.now + 5, 5});
  // Due one second after the first, so the two are spoken in separate passes and the window can
  // change in between.
  w.set({TimerKind::reminder, "water", w.now + 6, 6});
  w.now += 5;
  timer_watch_pass(watch, w.hooks());
  EXPECT_NE(w.transcript().find("stretch"), std::string::npos);
  EXPECT_EQ(w.shown, 1);
  // A reminder has no ring, so showing the popup comes with a chime instead.
  EXPECT_EQ(w.popup_chimes, 1);
  EXPECT_EQ(w.app_chimes, 0);
  // With her page in front of him the popup stays down and the program's chime plays.
  w.her_page = true;
  w.now += 1;
  timer_watch_pass(watch, w.hooks());
  EXPECT_NE(w.transcript().find("water"), std::string::npos);
  EXPECT_EQ(w.shown, 1);
  EXPECT_EQ(w.app_chimes, 1);
  EXPECT_TRUE(w.volumes.empty());
  EXPECT_TRUE(w.pushed<phone_apns::TimerRing>().empty());
  EXPECT_TRUE(timers::ringing_timers(w.data, w.now).empty());
}

TEST(TimerWatch, TimersFoundLateAndOldRows) {
  FakeWorld w;
  TimerWatch watch = watch_with_sound(w);
  w.set({TimerKind::timer, "pasta", w.now + 60, 60});
  w.set({TimerKind::timer, "soup", w.now + 120, 120});
  w.set({TimerKind::timer, "old", w.now + 10, 10});
  ASSERT_TRUE(timers::change_timer_file(w.data, [&](timers::TimersFile& f) -> Result<void> {
    // Two days are 172,800 seconds, so this row is one second beyond them. It is addressed by
    // position, the third one set.
    f.timers[2].fired_at = w.now - 172801;  // went off more than two days ago
    return {};
  }));
  // Pasta falls due during a sleep of 5 minutes; soup was due 14 minutes
  // before this run began, while the program was not running.
  w.now += 60 + 300;
  ASSERT_TRUE(timers::change_timer_file(w.data, [&](timers::TimersFile& f) -> Result<void> {
    // The clock stands 360 seconds after the start, so 1,200 seconds back is 840 before it, the 14
    // minutes named above.
    f.timers[1].fires_at = w.now - 1200;
    EXPECT_LT(f.timers[1].fires_at, watch.started_at);
    return {};
  }));
  timer_watch_pass(watch, w.hooks());
  const auto file = timers::load_timers(w.data);
  ASSERT_EQ(file.timers.size(), 2u) << "the old row is pruned";
  const std::string said = w.transcript();
  EXPECT_NE(said.find("time's up on **pasta**. that was 1 minute."), std::string::npos) << said;
  EXPECT_EQ(said.find("the pasta timer"), std::string::npos) << "a sleep is not the app being closed: " << said;
  EXPECT_NE(said.find("**the soup timer** went off at"), std::string::npos) << said;
  EXPECT_NE(said.find("while the app was closed"), std::string::npos) << said;
  EXPECT_LT(said.find("soup"), said.find("pasta")) << "the older one goes off first";
  // Pasta is 300 seconds late and still inside its 900 seconds of ringing; soup at 1,200 is past
  // them.
  const auto ringing = timers::ringing_timers(w.data, w.now);
  ASSERT_EQ(ringing.size(), 1u);
  EXPECT_EQ(ringing[0].label, "pasta");
  EXPECT_EQ(w.popup_chimes, 1) << "soup, past its ring, pops the popup with a chime";
}

TEST(TimerWatch, OnTheBackstageNothingPlays) {
  FakeWorld w;
  w.backstage = true;
  TimerWatch watch = watch_with_sound(w);
  w.set({TimerKind::timer, "", w.now + 1, 1});
  w.now += 1;
  timer_watch_pass(watch, w.hooks());
  // The second pass shows that a ring left without a player is not started later either.
  timer_watch_pass(watch, w.hooks());
  EXPECT_TRUE(w.volumes.empty());
  EXPECT_FALSE(timers::ring_player_pid());
  EXPECT_EQ(timers::ringing_timers(w.data, w.now).size(), 1u) << "the ring goes on without sound";
  // Without a ring file there is no sound either.
  TimerWatch silent = w.watch();
  EXPECT_FALSE(silent.ring_sound && std::filesystem::exists(*silent.ring_sound));
}

TEST(TimerWatch, RingVolumes) {
  // The values rise by 0.15 a step from 0.55 and stop at 1.0; without the cap, step 7 would give
  // 1.60. The comparison allows for rounding in the last digits.
  EXPECT_DOUBLE_EQ(ring_volume(0), 0.55);
  EXPECT_DOUBLE_EQ(ring_volume(1), 0.70);
  EXPECT_DOUBLE_EQ(ring_volume(2), 0.85);
  EXPECT_DOUBLE_EQ(ring_volume(7), 1.0);
}

}  // namespace
}  // namespace tamlix::turn
