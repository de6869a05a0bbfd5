/*
 * Checks how the text of RECAP.md becomes a recap and how the command turns that into JSON. The
 * parser is tried on literal strings, the command on a real file in a temporary HQ folder that
 * each step rewrites.
 */
#include <gtest/gtest.h>

#include "curiosity/commands.hpp"
#include "curiosity/recap.hpp"
#include "support/test_support.hpp"

namespace tamlix::curiosity {
namespace {

namespace fs = std::filesystem;

// A title of "-" reads as no title and the slot is lower-cased. The blank line ends the header, so
// "Note:" stays in the body despite its colon.
TEST(Recap, HeaderLinesAndBody) {
  const auto r = parse_recap_text(
      "# Overnight\nWritten: 2026-01-31T09:00:00Z\nSlot: Midday\nPeriod: 2026-01-30T21:00:00Z..2026-01-31T09:00:00Z\n"
      "Title: -\nBy: Dovrin\n\nNote: the colon line starts the body\n\nmore prose\n",
      "/hq/RECAP.md");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->written, 1769850000);
  EXPECT_EQ(r->slot, "midday");
  EXPECT_EQ(r->period_start, 1769806800);
  EXPECT_EQ(r->period_end, 1769850000);
  EXPECT_FALSE(r->title);
  EXPECT_EQ(r->by, "Dovrin");
  EXPECT_EQ(r->body, "Note: the colon line starts the body\n\nmore prose");
}

TEST(Recap, SmallCases) {
  // Header lines without a body are not a recap.
  EXPECT_FALSE(parse_recap_text("Written: 2026-01-31T09:00:00Z\nTitle: x\n", "p"));
  // A period without ".." sets only its start, an unknown slot is dropped, and a time without a
  // zone is read as UTC.
  auto one = parse_recap_text("Period: 2026-01-31 09:00\nSlot: lunch\nbody", "p");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->period_start, 1769850000);
  EXPECT_FALSE(one->period_end);
  EXPECT_FALSE(one->slot);
  auto minute = parse_recap_text("written: 2026-01-31 09:00\n\nbody", "p");
  ASSERT_TRUE(minute);
  EXPECT_EQ(minute->written, 1769850000);
}

TEST(Recap, CommandAnswersNullAnObjectOrTheError) {
  test::TempDir hq;
  // A missing file is a normal answer, null; bytes that are not UTF-8, or a folder in its place,
  // are errors.
  auto none = read_recap_json(hq.path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  test::write_file(hq / "RECAP.md", "Title: The night\nSlot: overnight\n\nAll quiet.\n");
  auto some = read_recap_json(hq.path());
  ASSERT_TRUE(some) << some.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : some->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"body", "title", "by", "written_unix", "period_start_unix",
                                            "period_end_unix", "slot", "next_unix", "path"}));
  EXPECT_EQ((*some)["body"], "All quiet.");
  EXPECT_TRUE((*some)["written_unix"].is_null());
  test::write_file(hq / "RECAP.md", std::string("Title: x\n\nbad \xff bytes\n"));
  EXPECT_FALSE(read_recap_json(hq.path()));
  fs::remove(hq / "RECAP.md");
  fs::create_directories(hq / "RECAP.md");
  EXPECT_FALSE(read_recap_json(hq.path()));
}

}  // namespace
}  // namespace tamlix::curiosity
