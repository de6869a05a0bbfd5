/*
 * Checks the line logged at the first start after an update, built from a small JSON record, the
 * running version and the current time. The text cases pass all three in, so they are exact and
 * touch no disk. The last case goes through a real file to check the cleanup.
 */
#include "window/update_handoff.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

using namespace tamlix::window;
using tamlix::test::write_file;

namespace {
constexpr std::uint64_t now = 1'800'000'000'000;  // 2027-01-15T08:00:00Z
}

TEST(WindowUpdateHandoff, TheUpdateTookOrDidNot) {
  // The age is now minus at_ms: 1800000000000 - 1799999987655 = 12345 ms, printed as 12.3 s. The
  // running version equals "to", so the update counts as installed.
  auto took = update_timing_line(R"({"from":"0.2.102","to":"0.2.103","at_ms":1799999987655})", "0.2.103", now);
  ASSERT_TRUE(took);
  EXPECT_EQ(*took,
            "update timing 2027-01-15T08:00:00Z: 0.2.102 -> 0.2.103 installed and started in 12.3 s after the "
            "handoff (installer, old copy ending, this start)");
  // Here "to" differs from the running version, which selects the failure wording. The unknown
  // field "x" does not spoil the record.
  auto failed = update_timing_line(R"({"from":"0.2.102","to":"0.2.104","at_ms":1799999990000,"x":1})", "0.2.103", now);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed,
            "update timing 2027-01-15T08:00:00Z: handed over to 0.2.104 10.0 s ago, but this start is 0.2.103: the "
            "update did not take");
}

TEST(WindowUpdateHandoff, BadRecordsGiveNoLine) {
  // The last three records have the right fields but a bad time: a fraction, one millisecond after
  // now, and about 57 years before now.
  for (const char* text : {"not json", "[]", R"({"to":"0.2.103","at_ms":1})", R"({"from":1,"to":"a","at_ms":1})",
                           R"({"from":"a","to":"b","at_ms":-5})", R"({"from":"a","to":"b","at_ms":1.5})",
                           R"({"from":"a","to":"b","at_ms":1800000000001})", R"({"from":"a","to":"b","at_ms":1})"})
    EXPECT_FALSE(update_timing_line(text, "0.2.103", now)) << text;
}

TEST(WindowUpdateHandoff, TheRecordIsDeletedEvenWhenDamaged) {
  tamlix::test::TempDir data;
  write_file(data / "update-handoff.json", "{damaged");
  check_update_handoff(data.path(), "0.2.103");
  EXPECT_FALSE(std::filesystem::exists(data / "update-handoff.json"));
}
