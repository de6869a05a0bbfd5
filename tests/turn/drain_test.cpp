/*
 * Exercises the drain that turns held messages into turns, the hold command that triggers it, and
 * the step that starts report turns at a boundary. A hold is written to the holds file under a
 * temporary folder, a drain takes the oldest one out and offers it to a fake door, and the door's
 * answer decides whether it counts as sent or returns to the queue. The door and the busy flag are
 * shared pointers, so a test can change them while copies of the drain's callbacks are still in
 * use. Several tests also capture stderr or listen for events, because the log lines and queue
 * announcements are part of what is checked.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "heard_events.hpp"
#include "runs/run_meta.hpp"
#include "support/test_support.hpp"
#include "turn/drain.hpp"
#include "turn/holds.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using heard::HeardEvents;

// Stands in for whatever starts a turn: it records what it was given, then lets the test decide
// the result. The mutex guards the call list because retries may arrive while the test thread is
// polling count().
struct Door {
  struct Call {
    std::string prompt;
    std::optional<std::string> hold_id;
    std::optional<std::string> ask_id;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  // Receives the running call count, starting at 1, so the default answer gives turn 101 to the
  // first call and 102 to the second.
  std::function<Result<std::uint64_t>(std::size_t n)> answer = [](std::size_t n) -> Result<std::uint64_t> {
    return 100 + n;
  };
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

// A data folder with a queue, a door and a busy flag.
struct Drain {
  test::TempDir tmp;
  std::shared_ptr<Door> door = std::make_shared<Door>();
  std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
  // The callbacks copy the shared pointers and the path instead of capturing this, so a retry that
  // is still pending keeps the door and flag alive. The unit scales the real retry waits: 1000ms
  // is a true second, and a smaller value shortens the waits without changing the seconds named in
  // the log.
  DrainDeps deps(std::chrono::milliseconds unit = 1000ms) {
    auto d = door;
    auto b = busy;
    fs::path data = tmp.path();
    return DrainDeps{[data]() -> Result<fs::path> { return data; },
                     [b] { return b->load(); },
                     [d](const std::string& p, const std::optional<std::string>& h, const std::optional<std::string>& a) {
                       // Declared outside the lock scope so that the answer runs with the mutex
                       // released; an answer that called count() under the lock would deadlock.
                       std::size_t n;
                       {
                         std::lock_guard lock(d->mutex);
                         d->calls.push_back({p, h, a});
                         n = d->calls.size();
                       }
                       return d->answer(n);
                     },
                     {},
                     unit};
  }
  // The trailing callbacks stay empty, so adding a hold through this fixture only queues it; a
  // test that wants a drain to follow sets that member itself.
  HoldDeps hold_deps() {
    fs::path data = tmp.path();
    return HoldDeps{[data]() -> Result<fs::path> { return data; }, {}, {}};
  }
  std::string hold(const std::string& text, std::optional<std::string> ask = std::nullopt) {
    return add_hold(hold_deps(), text, ask).value();
  }
  std::vector<core::StoredHold> queue() { return read_holds_file(holds_path(tmp.path())).value(); }
};

// Polls every 10ms until the condition holds or the limit passes. The long default costs time only
// when a test is failing.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, in case the condition came true during the final sleep.
  return done();
}

TEST(Drain, OneHoldBecomesATurnCarryingItsIds) {
  Drain d;
  const std::string id = d.hold("look at the logs", std::string("q-5"));
  ::testing::internal::CaptureStderr();
  auto outcome = drain_holds(d.deps(), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<DrainSent>(outcome));
  ASSERT_EQ(d.door->count(), 1u);
  EXPECT_EQ(d.door->calls[0].prompt, "look at the logs");
  EXPECT_EQ(d.door->calls[0].hold_id, id);
  EXPECT_EQ(d.door->calls[0].ask_id, "q-5");
  EXPECT_TRUE(d.queue().empty());
  // The emptied queue stays on disk as an empty list; the file is not deleted.
  EXPECT_NE(test::read_all(holds_path(d.tmp.path())).find("\"holds\": []"), std::string::npos);
  EXPECT_NE(log.find(fmt::format("TAMLIX_DEBUG holds: {} sent as turn 101", id)), std::string::npos) << log;
}

TEST(Drain, EachBoundarySendsTheOldest) {
  Drain d;
  const std::vector<std::string> ids = {d.hold("one"), d.hold("two"), d.hold("three")};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<DrainSent>(drain_holds(d.deps(), 0)));
  // With three holds already sent, a fourth drain reports an empty queue and does not reach the
  // door again.
  EXPECT_TRUE(std::holds_alternative<DrainNothing>(drain_holds(d.deps(), 0)));
  ASSERT_EQ(d.door->count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(d.door->calls[i].hold_id, ids[i]);
}

TEST(Drain, NothingWhileBusy) {
  Drain d;
  d.hold("wait");
  d.busy->store(true);
  EXPECT_TRUE(std::holds_alternative<DrainBusy>(drain_holds(d.deps(), 0)));
  // The flag is checked before the hold is taken out, so the door hears nothing and the queue
  // keeps its one entry.
  EXPECT_EQ(d.door->count(), 0u);
  EXPECT_EQ(d.queue().size(), 1u);
}

TEST(Drain, ARefusedHoldGoesBackToTheFrontWithoutRetryWhenBusy) {
  Drain d;
  const std::string first = d.hold("first");
  d.hold("second");
  auto busy = d.busy;
  d.door->answer = [busy](std::size_t) -> Result<std::uint64_t> {
    // The flag turns on inside the door call, after the drain has already passed its own busy
    // check. This is the race that leads to a refusal.
    busy->store(true);  // another turn took the flag first
    return fail("i'm still on the last one. give it a second.");
  };
  HeardEvents heard;
  ::testing::internal::CaptureStderr();
  auto outcome = drain_holds(d.deps(), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<DrainLeftInLine>(outcome));
  ASSERT_EQ(d.queue().size(), 2u);
  EXPECT_EQ(d.queue()[0].id, first);
  auto events = heard.named("dovrin://holds-changed");
  // Two announcements are expected: one when the hold is taken out, leaving one entry, and one
  // when it is put back at index 0.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].size(), 1u);
  EXPECT_EQ(events[1][0]["id"], first);
  EXPECT_NE(log.find("holds: left in line (i'm still on the last one. give it a second.)"), std::string::npos);
  // While a turn is running no retry is scheduled.
  EXPECT_EQ(log.find("retrying"), std::string::npos);
}

TEST(Drain, ARefusalWhileNotBusyIsRetriedFourTimes) {
  Drain d;
  d.hold("move first");
  d.door->answer = [](std::size_t) -> Result<std::uint64_t> {
    return fail("HQ is moving to its new folder. ask again once it's done.");
  };
  ::testing::internal::CaptureStderr();
  (void)drain_holds(d.deps(10ms), 0);
  // One direct call plus four retries makes five. With a 10ms unit the waits of 2, 4, 8 and 16
  // units add up to about 300ms.
  ASSERT_TRUE(wait_for([&] { return d.door->count() >= 5; }));
  // Each retry holds its copy of the door until it is done, a sixth one included.
  ASSERT_TRUE(wait_for([&] { return d.door.use_count() == 1; }));
  // Read only after the retries have let go of the door, so that their last log lines are in the
  // captured text.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.door->count(), 5u);
  for (auto line : {"holds: retrying the drain in 2s (attempt 1)", "holds: retrying the drain in 16s (attempt 4)"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(log.find("(attempt 5)"), std::string::npos);
  EXPECT_EQ(d.queue().size(), 1u);
}

// When the hold cannot be written back after a refusal it is not dropped:
// the next drain puts it back at the front of the queue.
TEST(Drain, AHoldThatCannotBePutBackIsKeptForTheNextDrain) {
  Drain d;
  const std::string first = d.hold("first");
  const fs::path file = holds_path(d.tmp.path());
  auto busy = d.busy;
  d.door->answer = [busy, file](std::size_t n) -> Result<std::uint64_t> {
    // The first call breaks the file and refuses; later calls accept, so the second drain can
    // succeed.
    if (n > 1) return 7;
    busy->store(true);
    fs::remove(file);
    fs::create_directory(file);  // holds.json cannot be read now
    return fail("i'm still on the last one. give it a second.");
  };
  ::testing::internal::CaptureStderr();
  auto outcome = drain_holds(d.deps(), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<DrainFailed>(outcome));
  EXPECT_NE(log.find("holds: could not drain ("), std::string::npos);
  // Removes the empty directory so that the next hold can create a proper file at the same path.
  fs::remove(file);
  const std::string later = d.hold("later");
  busy->store(false);
  auto sent = drain_holds(d.deps(), 0);
  ASSERT_TRUE(std::holds_alternative<DrainSent>(sent));
  // "later" was queued before this drain ran, yet the kept hold goes out ahead of it.
  EXPECT_EQ(std::get<DrainSent>(sent).hold_id, first);
  ASSERT_EQ(d.queue().size(), 1u);
  EXPECT_EQ(d.queue()[0].id, later);
}

// Held while no turn runs: written, listed, then sent at once by the drain.
TEST(Drain, AHoldWhileNoTurnRunsIsSentAtOnce) {
  Drain d;
  DrainDeps drain = d.deps();
  HoldDeps deps = d.hold_deps();
  // Copies the drain's callbacks and runs it inline, so the door has been called by the time
  // dovrin_hold returns.
  deps.drain = [drain] { (void)drain_holds(drain, 0); };
  HeardEvents heard;
  const std::string id = dovrin_hold(deps, "check the build", std::nullopt).value();
  ASSERT_EQ(d.door->count(), 1u);
  EXPECT_EQ(d.door->calls[0].hold_id, id);
  EXPECT_TRUE(d.queue().empty());
  auto events = heard.named("dovrin://holds-changed");
  // The list is announced once with the new hold in it and once empty, in that order.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0][0]["id"], id);
  EXPECT_EQ(events[1], nlohmann::ordered_json::array());
}

TEST(Drain, RetryDelayText) {
  // The index starts at zero and the delay doubles from 2s, so index 3 gives 2 * 2 * 2 * 2 = 16s.
  // The log counts attempts from one, which is why attempt 4 shows 16s.
  EXPECT_EQ(retry_delay_text(0), "2s");
  EXPECT_EQ(retry_delay_text(3), "16s");
}

TEST(Drain, LaunchWaitsForALiveRunThenGivesUp) {
  Drain d;
  d.hold("from last time");
  core::RunMeta live;
  live.run_id = "1-live";
  // The test's own process id is certain to belong to a running process, so the run counts as
  // live.
  live.pid = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(runs::write_run_meta(d.tmp.path(), live));
  ::testing::internal::CaptureStderr();
  launch_drain_holds(d.deps(), LaunchDrainTimes{10ms, 10ms, 1s});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("holds: launch drain gave up waiting on a live run"), std::string::npos);
  EXPECT_EQ(d.door->count(), 0u);

  // The process id is still alive here; the changed status alone lets the launch drain go ahead.
  live.status = "finished";
  ASSERT_TRUE(runs::write_run_meta(d.tmp.path(), live));
  launch_drain_holds(d.deps(), LaunchDrainTimes{10ms, 10ms, 1s});
  EXPECT_EQ(d.door->count(), 1u);
  EXPECT_TRUE(d.queue().empty());
}

TEST(Drain, TheReportStepRunsOnlyWhenNoHoldWaits) {
  Drain d;
  int steps = 0;
  DrainDeps deps = d.deps();
  deps.report_step = [&] { ++steps; };
  d.hold("mine");
  (void)drain_holds(deps, 0);
  // The first drain spends its boundary on the hold. The report step runs on the second, when the
  // queue is empty.
  EXPECT_EQ(steps, 0);
  (void)drain_holds(deps, 0);
  EXPECT_EQ(steps, 1);
}

// Holds the state that report_turn_step works on and wraps the call, naming entry "a" as "a.md" in
// the log.
struct ReportQueue {
  std::mutex lock;
  std::deque<std::string> queue;
  std::vector<std::string> tried;
  ReportBoundary step(bool draft, std::function<ReportStartAnswer<std::string>(const std::string&)> answer) {
    return report_turn_step<std::string>(
        lock, queue, [draft] { return draft; },
        [&](std::string e) {
          tried.push_back(e);
          return answer(e);
        },
        [](const std::string& e) { return e + ".md"; });
  }
};

TEST(ReportBoundaryStep, WaitsStartsDropsAndPutsBack) {
  using Answer = ReportStartAnswer<std::string>;
  ReportQueue q;
  // An empty function is passed where no start may be attempted; calling it would throw, so these
  // steps also prove that the queue was not tried.
  EXPECT_EQ(report_boundary_text(q.step(false, nullptr)), "Nothing");
  q.queue = {"a", "b"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(report_boundary_text(q.step(true, nullptr)), "WaitingOnHim");
  EXPECT_EQ(q.queue.size(), 2u);
  // "a" is declined and dropped, and the same step moves on to "b", which starts as turn 42. One
  // boundary can therefore use up several entries.
  auto started = q.step(false, [](const std::string& e) {
    if (e == "a") return Answer{Answer::Kind::declined, 0, "already answered", std::nullopt};
    return Answer{Answer::Kind::started, 42, "", std::nullopt};
  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(report_boundary_text(started), "Started(42)");
  EXPECT_TRUE(q.queue.empty());
  EXPECT_NE(log.find("TAMLIX_DEBUG report turn declined for a.md: already answered"), std::string::npos);
  EXPECT_NE(log.find("report turns at the boundary: WaitingOnHim (2 still waiting)"), std::string::npos);
  EXPECT_NE(log.find("report turns at the boundary: Started(42) (0 still waiting)"), std::string::npos);

  q.queue = {"c", "d"};
  // A busy answer hands the entry back in its last field. It must return to the front, otherwise
  // the order would become d, c.
  auto back = q.step(false, [](const std::string& e) { return Answer{Answer::Kind::busy, 0, "", e}; });
  EXPECT_EQ(report_boundary_text(back), "BackInLine");
  EXPECT_EQ(q.queue, (std::deque<std::string>{"c", "d"}));
}

}  // namespace
}  // namespace tamlix::turn
