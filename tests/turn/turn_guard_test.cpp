/*
 * Checks that a turn announces its end once and lets go of the busy flag, whichever way its worker
 * leaves. An armed TurnGuard destroyed without an end sends one itself as an app error and marks
 * the run's record, while a guard whose turn was ended by emit_turn_ended only releases the flag.
 * The remaining cases fix the payloads the page receives: their key order, what is left out, when
 * the popup comes up and how deltas are numbered. HeardEvents collects the events for each case.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "heard_events.hpp"
#include "runs/run_meta.hpp"
#include "support/test_support.hpp"
#include "turn/hq_light.hpp"
#include "turn/turn_events.hpp"
#include "turn/turn_types.hpp"

namespace tamlix::turn {
namespace {

using Heard = heard::HeardEvents;

// The ordered JSON type keeps keys as they were inserted; the default type sorts them, and an
// order check on it would prove nothing.
std::vector<std::string> keys(const nlohmann::ordered_json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

TEST(TurnGuard, AnAnnouncedTurnThatIsNeverFinishedEndsOnceAsAnAppError) {
  test::TempDir tmp;
  core::RunMeta meta;
  meta.run_id = "r1";
  meta.turn_id = 41;
  ASSERT_TRUE(runs::write_run_meta(tmp.path(), meta));
  Heard heard;
  std::atomic<bool> busy{true};
  {
    // The inner scope matters: the guard's destructor is what sends the end and frees the flag, so
    // the checks must come after the closing brace.
    TurnGuard guard(busy, 41, true, core::Brain::codex, Speed::delegation);
    guard.set_guard_prompt(tmp.path(), false);
    guard.arm();
  }
  EXPECT_FALSE(busy.load());
  auto ended = heard.named("dovrin://turn-ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["outcome"], "app-error");
  EXPECT_EQ(ended[0]["source"], "app");
  EXPECT_EQ(ended[0]["brain"], "codex");
  EXPECT_EQ(ended[0]["speed"], "delegation");
  EXPECT_EQ(ended[0]["detail"], "the turn's worker left without a terminal state");
  EXPECT_EQ(core::read_run_meta(tmp.path(), "r1")->app_errors, 1u);
  // With false passed to set_guard_prompt the error is counted but the record stays open. The next
  // case passes true, and there the record is closed.
  EXPECT_EQ(core::read_run_meta(tmp.path(), "r1")->status, "running");
}

TEST(TurnGuard, AWorkerThatThrowsIsAPanicAndAReattachClosesItsRecord) {
  test::TempDir tmp;
  core::RunMeta meta;
  meta.run_id = "r1";
  meta.turn_id = 9;
  ASSERT_TRUE(runs::write_run_meta(tmp.path(), meta));
  Heard heard;
  std::atomic<bool> busy{true};
  try {
    TurnGuard guard(busy, 9, false, core::Brain::viviro, Speed::conversation);
    guard.set_guard_prompt(tmp.path(), true);
    guard.arm();
    // Unwinding destroys the guard before the handler runs. The guard tells this from an ordinary
    // exit, which shows in the different detail text.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(busy.load());
  auto ended = heard.named("dovrin://turn-ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["detail"], "the turn's worker thread panicked");
  auto back = core::read_run_meta(tmp.path(), "r1");
  EXPECT_EQ(back->status, "finished");
  EXPECT_EQ(back->outcome, "app-error");
}

TEST(TurnGuard, AnUnarmedOrFinishedGuardOnlyReleases) {
  Heard heard;
  // Not armed, so the destructor frees the flag and sends nothing; the single event counted at the
  // end belongs to the second guard.
  std::atomic<bool> busy{true};
  { TurnGuard guard(busy, 1, true, core::Brain::viviro, Speed::conversation); }
  EXPECT_FALSE(busy.load());
  busy = true;
  {
    TurnGuard guard(busy, 2, false, core::Brain::viviro, Speed::conversation);
    guard.arm();
    TurnResult r;
    r.text = "hi";
    emit_turn_ended(guard, r, kNoReplyPopup);
  }
  EXPECT_FALSE(busy.load());
  EXPECT_EQ(heard.named("dovrin://turn-ended").size(), 1u);
}

TEST(TurnEvents, TheEndBringsThePopupUpOnlyWhenAskedAndNotCancelled) {
  struct Case {
    bool asked;
    Outcome outcome;
    int pops;
  } cases[] = {{true, Outcome::ok, 1}, {true, Outcome::cancelled, 0}, {false, Outcome::ok, 0}};
  for (const auto& c : cases) {
    Heard heard;
    std::atomic<bool> busy{true};
    int pops = 0;
    // The guard's third argument carries whether a popup was asked for; the callback given to
    // emit_turn_ended counts how often it came up.
    TurnGuard guard(busy, 5, c.asked, core::Brain::viviro, Speed::conversation);
    guard.arm();
    TurnResult r;
    r.outcome = c.outcome;
    emit_turn_ended(guard, r, [&] { ++pops; });
    EXPECT_EQ(pops, c.pops) << c.asked << " " << static_cast<int>(c.outcome);
    EXPECT_EQ(heard.named("dovrin://turn-ended").size(), 1u);
  }
}

TEST(TurnEvents, PayloadsCarryTheirKeysInOrderAndLeaveOutWhatIsNone) {
  Heard heard;
  emit_turn_started({.turn_id = 3, .text = "hey", .brain = core::Brain::local, .at = 100,
                     .hold_id = std::nullopt, .ask_id = std::nullopt, .report_path = std::nullopt});
  auto started = heard.named("dovrin://turn-started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(keys(started[0]), (std::vector<std::string>{"turn_id", "text", "brain", "at", "label"}));
  // The label is the words her HQ light gives the team board for the turn;
  // a report turn's light names its report instead, and it has none.
  {
    // The label shortens the home folder to "~", so HOME must match the path used in the text.
    test::ScopedEnv home{"HOME", "/home/al"};
    const std::string long_text(130, 'x');
    // The second text shows the blank first line skipped, the ends trimmed and the later line
    // dropped. In the third, 130 characters become 119 and an ellipsis, 120 in all.
    for (const auto& [text, label] : std::vector<std::pair<std::string, std::string>>{
             {"hey", "hey"},
             {"\n  tidy /home/al/shed \nand the rest", "tidy ~/shed"},
             {long_text, std::string(119, 'x') + "\u2026"}}) {
      emit_turn_started({.turn_id = 4, .text = text, .brain = core::Brain::codex, .at = 100, .hold_id = std::nullopt,
                         .ask_id = std::nullopt, .report_path = std::nullopt});
      EXPECT_EQ(heard.named("dovrin://turn-started").back()["label"], label) << text;
      // The event and the light must give the same words, so both are held to one expected label.
      EXPECT_EQ(light_task_label(text, std::string("/home/al")), label) << text;
    }
    emit_turn_started({.turn_id = 5, .text = "report", .brain = core::Brain::codex, .at = 100, .hold_id = std::nullopt,
                       .ask_id = std::nullopt, .report_path = "Log/Reports/x.md"});
    EXPECT_FALSE(heard.named("dovrin://turn-started").back().contains("label"));
  }

  TurnResult r;
  r.text = "  \n";
  // JSON has no NaN, so a cost that is not a number must reach the page as null.
  r.cost_usd = std::numeric_limits<double>::quiet_NaN();
  r.started = Clock::now() - std::chrono::milliseconds(2500);
  auto p = turn_ended_payload(3, r);
  EXPECT_EQ(keys(p), (std::vector<std::string>{"turn_id", "outcome", "text", "source", "brain", "speed", "confirmed",
                                                "session_id", "retried_fresh", "cost_usd", "num_turns", "duration_ms",
                                                "detail"}));
  EXPECT_EQ(p["text"], "nothing came back.");
  EXPECT_TRUE(p["cost_usd"].is_null());
  // The start was set 2500 ms back; the upper bound leaves 1.5 seconds for a slow machine.
  EXPECT_GE(p["duration_ms"].get<std::uint64_t>(), 2500u);
  EXPECT_LT(p["duration_ms"].get<std::uint64_t>(), 4000u);

  r.action_items.error = "the action block was never closed";
  r.ask = AskReport{.ask_id = "q-1", .answered = true, .answer = "yes", .error = std::nullopt};
  r.ledger_state = "fired";
  p = turn_ended_payload(3, r);
  EXPECT_EQ(p["action_items"]["error"], "the action block was never closed");
  // The ask had no error, so its key is left out instead of being sent as null.
  EXPECT_EQ(keys(p["ask"]), (std::vector<std::string>{"ask_id", "answered", "answer"}));
  EXPECT_EQ(p["ledger_state"], "fired");

  std::atomic<bool> busy{true};
  TurnGuard guard(busy, 3, false, core::Brain::viviro, Speed::conversation);
  emit_turn_delta(guard, "a");
  emit_turn_delta(guard, "b");
  auto deltas = heard.named("dovrin://turn-delta");
  ASSERT_EQ(deltas.size(), 2u);
  // Numbering starts at 0 for a new guard, whatever earlier events the listener has heard.
  EXPECT_EQ(deltas[0]["seq"], 0);
  EXPECT_EQ(deltas[1]["seq"], 1);
}

}  // namespace
}  // namespace tamlix::turn
