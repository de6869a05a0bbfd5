/*
 * Checks the shared sign-in state that turns write and the brain check reads: the crossover
 * setting, how long a brain is held out of usage, and when a refused turn counts as signed out.
 * That state outlives a single test, so the tests that write it call reset_auth_state first.
 */
#include <gtest/gtest.h>

#include "brain_setup/auth_state.hpp"

namespace tamlix::brain_setup {
namespace {

// Until when the state holds the brain out of usage, as the brain check reads it.
std::optional<std::int64_t> held_out_until(core::Brain brain) {
  // The guard is kept in a variable because the iterator points into the map it protects and is
  // read until the return.
  auto guard = lock_auth_state();
  auto it = guard.state.out_of_usage.find(brain);
  if (it == guard.state.out_of_usage.end()) return std::nullopt;
  return it->second;
}

// The unnamed guard lives to the end of the full expression, which covers the lookup.
bool asked(core::Brain brain) { return lock_auth_state().state.asked.contains(brain); }

TEST(AuthState, CrossoverIsOffOrAutoOnlyWhenSaidExactly) {
  // Blanks around the word are dropped, but case counts and the whole word must match, so "Auto"
  // and "offline" both fall back to ask.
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
    // Each call replaces the time before it, even with an earlier one: the third row goes from a
    // week down to an hour.
    EXPECT_EQ(remember_out_of_usage("codex", c.reset, now), c.want);
    EXPECT_EQ(held_out_until(core::Brain::codex), c.want);
  }
  EXPECT_FALSE(held_out_until(core::Brain::viviro));
}

TEST(AuthState, ARefusedTurnSignsTheBrainOutUntilATurnOnItSucceeds) {
  reset_auth_state();
  const std::int64_t now = 1'800'000'000;
  // Being out of usage leaves the sign-in verdict alone; the two are kept apart.
  remember_out_of_usage("viviro", std::nullopt, now);
  EXPECT_EQ(verdict_of("viviro").state, ProbeState::unknown);
  // A turn that merely failed says nothing about the sign-in; only the refused flag, set in the
  // next call, does.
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
  EXPECT_FALSE(asked(core::Brain::viviro));
  EXPECT_FALSE(held_out_until(core::Brain::viviro)) << "an ok turn ends a known lack of usage";
}

}  // namespace
}  // namespace tamlix::brain_setup
