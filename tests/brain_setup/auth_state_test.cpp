#include <gtest/gtest.h>

#include "brain_setup/auth_state.hpp"

namespace tamlix::brain_setup {
namespace {

TEST(AuthState, CrossoverIsOffOrAutoOnlyWhenSaidExactly) {
  struct Case {
    const char* text;
    Crossover want;
  } cases[] = {{"off", Crossover::off}, {" auto ", Crossover::automatic}, {"Auto", Crossover::ask},
               {"ask", Crossover::ask}, {"", Crossover::ask}, {"offline", Crossover::ask}};
  for (const Case& c : cases) EXPECT_EQ(crossover_mode(c.text), c.want) << c.text;
}

TEST(AuthState, UsageComesBackAtTheAnnouncedResetAtMostAWeekAway) {
  reset_auth_state();
  const std::int64_t now = 1'800'000'000;
  struct Case {
    std::optional<std::int64_t> reset;
    std::int64_t want;
  } cases[] = {
      {now + 7200, now + 7200},
      {now + 8 * 86'400, now + 604'800},
      {now - 10, now + 3600},
      {std::nullopt, now + 3600},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remember_out_of_usage("codex", c.reset, now), c.want);
    EXPECT_EQ(out_of_usage_until("codex", now), c.want);
    EXPECT_FALSE(out_of_usage_until("codex", c.want));  // not later than then
  }
  EXPECT_FALSE(out_of_usage_until("viviro", now));
}

TEST(AuthState, ARefusedTurnSignsTheBrainOutUntilATurnOnItSucceeds) {
  reset_auth_state();
  const std::int64_t now = 1'800'000'000;
  remember_out_of_usage("viviro", std::nullopt, now);
  EXPECT_EQ(verdict_of("viviro").state, ProbeState::unknown);
  note_turn_outcome("viviro", false, false, now);
  EXPECT_EQ(verdict_of("viviro").state, ProbeState::unknown);
  note_turn_outcome("viviro", false, true, now);
  EXPECT_EQ(verdict_of("viviro").state, ProbeState::signed_out);
  EXPECT_EQ(verdict_of("viviro").detail, "the last turn was refused: the sign-in has expired");
  EXPECT_EQ(verdict_of("codex").state, ProbeState::unknown);
  EXPECT_TRUE(note_brain_ask("viviro"));
  EXPECT_FALSE(note_brain_ask("viviro"));
  note_turn_outcome("viviro", true, false, now);
  EXPECT_EQ(verdict_of("viviro").state, ProbeState::unknown);
  EXPECT_FALSE(is_asked("viviro"));
  EXPECT_FALSE(out_of_usage_until("viviro", now));
}

}  // namespace
}  // namespace tamlix::brain_setup
