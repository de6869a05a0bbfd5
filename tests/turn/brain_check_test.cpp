/*
 * Checks which brain brain_status picks for a turn when the first choice is signed out or out of
 * usage. Two fake programs on a private PATH and a settings.json in a temporary folder stand for
 * the machine, while sign-in and usage are fed in through brain_setup calls. That state outlives a
 * single check, so it is reset before each case and then built up again. A table covers trouble
 * with viviro alone, and the end covers trouble with both brains.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "brain_setup/auth_state.hpp"
#include "support/test_support.hpp"
#include "turn/brain_check.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;

// Which brain takes a turn, with viviro and codex installed and his order
// viviro then codex.
TEST(BrainCheck, WhoAnswersFollowsSignInUsageAndHisCrossoverChoice) {
  test::TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  for (const char* name : {"viviro", "codex"}) {
    test::write_file(bin / name, "#!/bin/sh\nexit 0\n");
    // A freshly written script need not be executable, and the usable cases below expect a program
    // to be found here.
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  // usable and runs say what the turn gets; ready_instead names a brain that could take over.
  // Signed out with ask keeps viviro, not usable, and offers codex; with auto codex runs at once.
  // Out of usage is milder: ask already crosses to codex, and where crossing is barred viviro
  // still counts as usable.
  struct Case {
    const char* name;
    const char* crossover;
    bool viviro_refused;
    bool viviro_out_of_usage;
    bool may_cross;
    bool usable;
    core::Brain runs;
    std::optional<core::Brain> ready_instead;
    BrainCheck::Why why;
  } cases[] = {
      {"all well", "ask", false, false, true, true, core::Brain::viviro, std::nullopt, BrainCheck::Why::none},
      {"signed out, ask", "ask", true, false, true, false, core::Brain::viviro, core::Brain::codex,
       BrainCheck::Why::signed_out},
      {"signed out, auto", "auto", true, false, true, true, core::Brain::codex, core::Brain::codex,
       BrainCheck::Why::none},
      {"signed out, off", "off", true, false, true, false, core::Brain::viviro, std::nullopt,
       BrainCheck::Why::signed_out},
      {"signed out, may not cross", "auto", true, false, false, false, core::Brain::viviro, std::nullopt,
       BrainCheck::Why::signed_out},
      {"out of usage", "ask", false, true, true, true, core::Brain::codex, std::nullopt, BrainCheck::Why::none},
      {"out of usage, off", "off", false, true, true, true, core::Brain::viviro, std::nullopt, BrainCheck::Why::none},
      {"out of usage, may not cross", "ask", false, true, false, true, core::Brain::viviro, std::nullopt,
       BrainCheck::Why::none},
  };
  for (const Case& c : cases) {
    brain_setup::reset_auth_state();
    nlohmann::json settings = {{"hq_root", (tmp.path() / "HQ").string()}, {"tamlix_root", (tmp.path() / "Code").string()}, {"theme", "system"},
                               {"providers", {{"order", {"viviro", "codex"}}, {"crossover", c.crossover}}}};
    test::write_file(tmp.path() / "data" / "settings.json", settings.dump());
    if (c.viviro_refused) brain_setup::note_turn_outcome("viviro", false, true, core::unix_now_secs());
    if (c.viviro_out_of_usage) brain_setup::remember_out_of_usage("viviro", std::nullopt, core::unix_now_secs());
    const BrainCheck check = brain_status(tmp.path() / "data", tmp.path(), core::Brain::viviro, false, c.may_cross);
    EXPECT_EQ(check.usable, c.usable) << c.name;
    EXPECT_EQ(check.brain, c.runs) << c.name;
    EXPECT_EQ(check.ready_instead, c.ready_instead) << c.name;
    EXPECT_EQ(check.why, c.why) << c.name;
    if (check.usable) {
      ASSERT_TRUE(check.program) << c.name;
      EXPECT_EQ(check.program->filename(), core::brain_name(c.runs)) << c.name;
    }
    // passed_over is filled exactly when a brain other than the requested viviro runs, as in the
    // auto case where codex takes over.
    EXPECT_EQ(check.passed_over.has_value(), c.runs != core::Brain::viviro) << c.name;
  }
  // Once codex too is out of usage, nothing is ready and viviro runs anyway.
  brain_setup::reset_auth_state();
  // The settings.json of the last case is still on disk, so crossover is ask here. The reset
  // dropped viviro's mark, which is why it is set again.
  brain_setup::remember_out_of_usage("viviro", std::nullopt, core::unix_now_secs());
  EXPECT_EQ(remember_signed_out(tmp.path() / "data", tmp.path(), core::Brain::codex, std::nullopt), std::nullopt);
  EXPECT_EQ(brain_status(tmp.path() / "data", tmp.path(), core::Brain::viviro, false).brain, core::Brain::viviro);
}

}  // namespace
}  // namespace tamlix::turn
