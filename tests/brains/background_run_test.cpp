/*
 * Drives run_background_viviro to two failures, a program that outlives its limit and one that
 * isn't there, and checks that the outcome tells them apart: timed_out for the first, start_error
 * for the second, and no output for either.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "brains/background_run.hpp"
#include "support/test_support.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;

TEST(BackgroundRun, AnAgentThatNeverEndsIsKilledAtTheDeadline) {
  test::IsolatedHome h;
  const fs::path fake = fs::path(test::source_dir()) / "tests/fixtures/fake-viviro/viviro-think";
  test::ScopedEnv mode{"FAKE_VIVIRO_MODE", "hang"};
  BackgroundRun run;
  run.home = h.tmp.path();
  run.data = h.data;
  run.folder = h.data / "curiosity";
  fs::create_directories(run.folder);
  run.args = {"-p"};
  // One second keeps the test short; the 15 below leave a slow machine room, yet still fail a run
  // that waits on the hanging program.
  run.limit_secs = 1;
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = run_background_viviro(fake, run);
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_FALSE(outcome.output);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(BackgroundRun, AMissingProgramCannotStart) {
  test::IsolatedHome h;
  BackgroundRun run;
  run.home = h.tmp.path();
  run.data = h.data;
  run.folder = h.data;
  fs::create_directories(h.data);
  run.limit_secs = 5;
  const auto outcome = run_background_viviro(h.tmp / "no-such-viviro", run);
  EXPECT_FALSE(outcome.output);
  EXPECT_FALSE(outcome.timed_out);
  ASSERT_TRUE(outcome.start_error);
  EXPECT_FALSE(outcome.start_error->empty());
}

}  // namespace
}  // namespace tamlix::brains
