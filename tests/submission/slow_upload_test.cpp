// A package sent whole on a slow link: only curl's stall rule may end it, so
// a send still under way when the clock has gone past ten minutes goes on.
// The clock is moved by libfaketime, which ctest preloads for this test
// alone (submission.slow_upload); it is disabled in the suite's own run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "core/json.hpp"
#include "support/test_support.hpp"
#include "tests/submission/submit_bench.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_bench::Bench;

TEST(SlowUpload, DISABLED_AWholePackageOutlastsTenMinutesOfTheClock) {
  const char* clock = std::getenv("FAKETIME_TIMESTAMP_FILE");
  ASSERT_NE(clock, nullptr) << "runs only under libfaketime, with a clock file";
  test::write_file(clock, "+0\n");
  Bench b;
  ASSERT_TRUE(b.intake.started());
  b.install("journal");
  b.signed_in();
  auto ready = b.call("submit_prepare", core::json::Json{{"id", "journal"}});
  ASSERT_TRUE(ready) << ready.error();
  ASSERT_TRUE((*ready)["can_send"]) << ready->dump();
  // No hosted uploads: the package goes whole, to an intake that holds its answer.
  const fs::path out = b.tmp / "intake/out";
  test::write_file(out / "answers.json", R"({"POST /intake/v1/uploads": {"status": 404}})");
  test::write_file(out / "slow", "");
  auto sending = std::async(std::launch::async, [&] {
    return b.call("submit_send", core::json::Json{{"token", (*ready)["token"]}, {"listing", core::json::Json::object()}});
  });
  ASSERT_TRUE(test::eventually([&] { return fs::exists(out / "receiving"); }, 60s));
  // Eleven minutes pass for this program while the package is with the intake.
  test::write_file(clock, "+660\n");
  test::write_file(out / "go", "");
  auto sent = sending.get();
  test::write_file(clock, "+0\n");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE((*sent)["sent"]) << sent->dump();
  EXPECT_EQ(read_submissions(b.data).at(0)["id"], "s100");
}

}  // namespace
}  // namespace tamlix::submission
