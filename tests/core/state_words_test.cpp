/*
 * Pins the exact text state_text gives for values of several state types, and the quoting done by
 * quoted_state_text. The first test builds the longer values up front, sets each printed form
 * beside its expected text in one table and compares them in a loop. The forms read like Rust
 * debug output: bare names for plain kinds, parentheses or braces around data, Some and None for
 * optionals. A change in spacing, member order or number format fails here.
 */
#include "core/state_words.hpp"

#include <gtest/gtest.h>

using namespace tamlix::core;

TEST(StateWords, ValuesPrintInTheirFixedForms) {
  ChainDecision skip{ChainDecision::Kind::skip, SkipReason::paused};
  ReportTurnOutcome started{ReportTurnOutcome::Kind::started, 42, "", SkipReason::off};
  // The reason holds quotes and a backslash, and the printed form must put a backslash before each
  // of them.
  ReportTurnOutcome declined{ReportTurnOutcome::Kind::declined, 0, "HQ is \"paused\"\\now", SkipReason::off};
  ReportTurnOutcome skipped{ReportTurnOutcome::Kind::skipped, 0, "", SkipReason::notice_said_it};
  RestartOutcome restarted{RestartOutcome::Kind::restarted, 1, "the script ended"};
  RestartOutcome gave_up{RestartOutcome::Kind::gave_up, 0, "too many"};
  DesignBridgeState ready{DesignBridgeState::Kind::ready, "/p/game"};
  TimerAction set{TimerAction::Kind::set, SetSpec{TimerKind::reminder, "tea", 1700000000, 300}, "", false,
                  TimerKind::timer};
  TimerAction cancel{TimerAction::Kind::cancel, {}, "tea", true, TimerKind::timer};
  // Without a kind the text says None, where the cancel above, which has one, prints Some(Timer).
  TimerAction cancel_any{TimerAction::Kind::cancel, {}, "", false, std::nullopt};
  TimerAction set_at_clock{TimerAction::Kind::set, SetSpec{TimerKind::timer, "", 1700000000, std::nullopt}, "", false,
                           std::nullopt};
  // Whole numbers still show a decimal, 1440 as 1440.0, while 875.5 and 0.25 keep their own
  // digits.
  PopupSpot spot{Rect{0, 25, 1440, 875.5}, SpotEdge::low, 12, SpotEdge::high, 0.25};

  struct Case {
    std::string printed;
    std::string expected;
  } cases[] = {
      {state_text(MainPresence::minimized), "Minimized"},
      {state_text(skip), "Skip(Paused)"},
      {state_text(ChainDecision{ChainDecision::Kind::after_his_next, SkipReason::off}), "AfterHisNext"},
      {state_text(started), "Started(42)"},
      {state_text(declined), R"(Declined("HQ is \"paused\"\\now"))"},
      {state_text(skipped), "Skipped(NoticeSaidIt)"},
      {state_text(restarted), R"(Restarted { n: 1, cause: "the script ended" })"},
      {state_text(gave_up), R"(GaveUp { cause: "too many" })"},
      {state_text(Sighting{true, false, true, 1, false, true, 101}),
       "Sighting { visible: true, on_active_space: false, listed_here: true, alpha: 1.0, unoccluded: false, "
       "joins_all_spaces: true, level: 101 }"},
      {state_text(FrontStep::order_in_again), "OrderInAgain"},
      {state_text(TapTarget::main_page), "MainPage"},
      {state_text(DeathPlan::give_up), "GiveUp"},
      {state_text(ready), R"(Ready { project: "/p/game" })"},
      {state_text(DesignBridgeState{DesignBridgeState::Kind::no_program, ""}), "NoProgram"},
      {state_text(set), R"(Set(SetSpec { kind: Reminder, label: "tea", fires_at: 1700000000, secs: Some(300) }))"},
      {state_text(set_at_clock), R"(Set(SetSpec { kind: Timer, label: "", fires_at: 1700000000, secs: None }))"},
      {state_text(cancel), R"(Cancel { label: "tea", all: true, kind: Some(Timer) })"},
      {state_text(cancel_any), R"(Cancel { label: "", all: false, kind: None })"},
      {state_text(spot),
       "PopupSpot { screen: Rect { x: 0.0, y: 25.0, width: 1440.0, height: 875.5 }, h_edge: Low, h_off: 12.0, "
       "v_edge: High, v_off: 0.25 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.printed, c.expected);
}

TEST(StateWords, TextsStayOnOneLine) {
  // Newline and tab have short escapes; byte 0x01 has none and becomes its hex code in braces.
  EXPECT_EQ(quoted_state_text("a\nb\tc\x01"), R"("a\nb\tc\u{1}")");
  // Printable text beyond ASCII passes through unescaped.
  EXPECT_EQ(quoted_state_text("café"), "\"café\"");
}
