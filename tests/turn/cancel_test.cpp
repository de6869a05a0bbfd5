/*
 * Checks how dovrin_cancel finds and stops a turn: the quick lane through a flag, a turn without a
 * run through a noted stop, and a recorded run by marking its file. The turn engine keeps its
 * state in process-wide values such as BUSY and current_turn_id, so the fixture sets them to a
 * known state before each test. Tests then set those values or write run records, call the
 * command, and read back the flags and records. An id of 0 means no particular turn was named.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/command_table.hpp"
#include "core/data_dir.hpp"
#include "runs/run_meta.hpp"
#include "support/test_support.hpp"
#include "turn/cancel.hpp"
#include "turn/commands.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;

// A data folder of its own, and the turn engine's flags put back afterwards.
class CancelTest : public testing::Test {
 protected:
  // The environment members below are built before SetUp runs, so the data folder is looked up
  // with the temporary HOME already in place. exchange clears BUSY and keeps its old value for
  // TearDown in one step.
  void SetUp() override {
    data_ = *core::app_config_dir();
    busy_was_ = BUSY().exchange(false);
    current_turn_id().store(0);
    quick_turn_id().store(0);
    quick_cancel().store(false);
    stopped_turn_id().store(0);
  }
  void TearDown() override {
    BUSY().store(busy_was_);
    current_turn_id().store(0);
    quick_turn_id().store(0);
    quick_cancel().store(false);
  }

  // Writes a run record without a process id, so cancelling one of these has no process to end and
  // shows in the record alone.
  core::RunMeta record(std::string id, std::uint64_t turn, std::int64_t started, std::string status) {
    core::RunMeta r;
    r.run_id = std::move(id);
    r.turn_id = turn;
    r.started_at = started;
    r.status = std::move(status);
    EXPECT_TRUE(runs::write_run_meta(data_, r));
    return r;
  }

  test::TempDir tmp_;
  test::ScopedEnv home_{"HOME", tmp_.path().string()};
  test::ScopedEnv xdg_{"XDG_DATA_HOME", (tmp_ / "xdg").string()};
  fs::path data_;
  bool busy_was_ = false;
};

TEST_F(CancelTest, NothingRunningIsNoRun) {
  auto answer = dovrin_cancel(CancelArgs{0, std::nullopt});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no run with that id.");
}

// No run record exists yet, just BUSY and the current turn id, so the stop is remembered as turn
// 12 and a note. Turn 13 matches neither the current turn nor a record and gets an error.
TEST_F(CancelTest, ATurnBeforeItsRunIsStoppedByANote) {
  BUSY().store(true);
  current_turn_id().store(12);
  auto answer = dovrin_cancel(CancelArgs{0, "page"});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_EQ(stopped_turn_id().load(), 12u);
  EXPECT_EQ(last_stop().turn_id, 12u);
  EXPECT_TRUE(last_stop().note->starts_with("mac page at ")) << *last_stop().note;
  // The same turn by its id is stopped the same way; another id is not.
  EXPECT_TRUE(*dovrin_cancel(CancelArgs{12, std::nullopt}));
  EXPECT_FALSE(dovrin_cancel(CancelArgs{13, std::nullopt}));
}

// A finished run is found, so the answer is false and not an error, and its record must not be
// marked cancelled afterwards.
TEST_F(CancelTest, AFinishedRunAnswersFalse) {
  record("r1", 5, 100, "finished");
  auto answer = dovrin_cancel(CancelArgs{5, std::nullopt});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_FALSE(core::read_run_meta(data_, "r1")->cancelled);
}

// The record carries the same turn id 9 on purpose: the quick lane is matched first, and the
// record must stay unmarked.
TEST_F(CancelTest, TheQuickLaneIsStoppedByItsFlagAlone) {
  quick_turn_id().store(9);
  record("r1", 9, 100, "running");
  EXPECT_TRUE(*dovrin_cancel(CancelArgs{9, std::nullopt}));
  EXPECT_TRUE(quick_cancel().load());
  EXPECT_FALSE(core::read_run_meta(data_, "r1")->cancelled);
}

// r-done has the latest start, 300, but is finished and passed over; of the two running ones 200
// beats 100. "Page" is not a known word in that spelling, so the note says plain mac.
TEST_F(CancelTest, WithoutAnIdTheNewestRunningRunIsMarked) {
  record("r-old", 3, 100, "running");
  record("r-new", 4, 200, "running");
  record("r-done", 5, 300, "finished");
  auto answer = dovrin_cancel(CancelArgs{0, "Page"});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);  // no process to stop: the mark is the stop
  const auto marked = core::read_run_meta(data_, "r-new");
  EXPECT_TRUE(marked->cancelled);
  EXPECT_TRUE(marked->cancelled_by->starts_with("mac at ")) << *marked->cancelled_by;
  EXPECT_FALSE(core::read_run_meta(data_, "r-old")->cancelled);
  EXPECT_EQ(stopped_turn_id().load(), 4u);
}

// Words are matched exactly, capitals included, and anything unknown falls back to mac instead of
// being copied into the note.
TEST_F(CancelTest, WhoStoppedIt) {
  EXPECT_EQ(stop_via_words("page"), "mac page");
  EXPECT_EQ(stop_via_words("popup"), "mac popup");
  EXPECT_EQ(stop_via_words("setup"), "mac setup");
  EXPECT_EQ(stop_via_words("Page"), "mac");
  EXPECT_EQ(stop_via_words("phone"), "mac");
  EXPECT_EQ(stop_via_words(std::nullopt), "mac");
}

// The first mark takes its words from the stop noted just before. A record that already says who
// stopped it keeps that, so a second mark cannot replace the first cause.
TEST_F(CancelTest, MarkingKeepsAnEarlierNote) {
  note_stop(8, "phone");
  core::RunMeta r;
  mark_run_cancelled(r);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(r.cancelled_by->starts_with("phone at "));
  r.cancelled_by = "mac page at 5";
  mark_run_cancelled(r);
  EXPECT_EQ(r.cancelled_by, "mac page at 5");
}

TEST_F(CancelTest, TheCommandRunsOffTheMainThreadAndReadsItsArguments) {
  core::CommandTable table;
  register_turn_commands(table);
  const core::RegisteredCommand* command = table.find("dovrin_cancel");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->runs, core::Runs::pool);
  record("r1", 21, 100, "running");
  core::Call call;
  call.name = "dovrin_cancel";
  // The page sends the id as turnId; the mark on the record below proves that both this and via
  // reached the cancel.
  call.args = core::json::Json{{"turnId", 21}, {"via", "setup"}};
  auto answer = command->body(call);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "true");
  EXPECT_TRUE(core::read_run_meta(data_, "r1")->cancelled_by->starts_with("mac setup at "));
}

}  // namespace
}  // namespace tamlix::turn
