/*
 * Checks how stamped drain log lines become typed records. A 16-character local minute is turned
 * into Unix seconds with a given UTC offset, then one shared list of lines goes to three readers,
 * for capacity waits, floor waits and dead dispatches. Because the list is shared, the expected
 * counts also show that a reader passes over the lines meant for the other two.
 */
#include "reports/drain_log.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace tamlix::reports {
namespace {

// Midnight UTC of the test day; the expected times add hours and minutes to it.
const std::int64_t kNov2 = core::days_from_civil(2026, 11, 2) * 86400;

TEST(LocalMinute, OnlyTheSixteenCharacterStamp) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"2026-11-02 17:31", kNov2 + 17 * 3600 + 31 * 60},
      {"2026-11-02 17:31:05", std::nullopt},
      {"2026-11-02T17:31", std::nullopt},
      {"2026-13-02 17:31", std::nullopt},
      {"2026-11-32 17:31", std::nullopt},
      {"2026-11-02 24:00", std::nullopt},
      {"2026-11-02 17:60", std::nullopt},
      {"2026-1x-02 17:31", std::nullopt},
      {"2026-11-02 17:31 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_local_minute(c.text, 0), c.want) << c.text;
  // The offset is seconds east of UTC and is subtracted, so 17:31 at +3600 is 16:31 UTC. A
  // negative offset moves the time later: -1800 gives 18:01 below.
  EXPECT_EQ(parse_local_minute("2026-11-02 17:31", 3600), kNov2 + 16 * 3600 + 31 * 60);
  EXPECT_EQ(civil_to_unix(2026, 11, 2, 17, 31, -1800), kNov2 + 18 * 3600 + 1 * 60);
  EXPECT_FALSE(civil_to_unix(2026, 0, 2, 17, 31, 0));
}

TEST(DrainLines, TheThreeShapesTheBoardReads) {
  // As dispatch.sh and status.sh write them, with other lines between.
  const std::vector<std::string> lines = {
      "2026-11-02 17:31 | Web waiting: 6 dispatches already running (HQ_MAX_RUNS), starting when one ends: build the page",
      "2026-11-02 17:32 | Api waiting: 4 dispatches already running (HQ_MAX_RUNS)",
      "2026-11-02 17:33 | Web waiting: another floor holds /src/site (pid 77)",
      "2026-11-02 17:34 | Web waiting: another floor holds /src/site",
      "2026-11-02 17:35 | Web team waiting: another floor holds /src/site",
      "2026-11-02 17:36 | Web DISPATCH DIED (pid 4471 gone, no report, DISK FULL: 2G free, held not failed): fix it  ",
      "2026-11-02 17:37 | Web DISPATCH DIED (pid 9 gone, no report)",
      "2026-11-02 17:38:00 | dispatch.sh ERR line 12 rc 1: false",
      "2026-11-02 17:39 | Web is number 2 in line for /src/site (pid 80)",
      "guard: no stamp here",
      "2026-11-02 17:40 | Web waiting: many dispatches already running (HQ_MAX_RUNS): x",
  };
  // The 17:40 line is left out because its count is not a number. A line that ends at the closing
  // parenthesis still counts, with an empty title.
  const auto capacity = drain_waiting_line(lines, 0);
  ASSERT_EQ(capacity.size(), 2u);
  EXPECT_EQ(capacity[0].team, "Web");
  EXPECT_EQ(capacity[0].cap, 6u);
  EXPECT_EQ(capacity[0].title, "build the page");
  EXPECT_EQ(capacity[0].at, kNov2 + 17 * 3600 + 31 * 60);
  EXPECT_EQ(capacity[1].team, "Api");
  EXPECT_EQ(capacity[1].title, "");

  // The 17:35 line differs from the one before it by the extra word "team", and that is enough to
  // leave it out.
  const auto floors = drain_floor_line(lines, 0);
  ASSERT_EQ(floors.size(), 2u);
  EXPECT_EQ(floors[0].text, "another floor holds /src/site (pid 77)");
  EXPECT_EQ(floors[1].text, "another floor holds /src/site");
  EXPECT_EQ(floors[1].at, kNov2 + 17 * 3600 + 34 * 60);

  const auto deaths = drain_died_line(lines, 0);
  ASSERT_EQ(deaths.size(), 2u);
  EXPECT_EQ(deaths[0].pid, std::optional<std::uint32_t>(4471));
  EXPECT_TRUE(deaths[0].disk_full);
  // The task begins after the colon that follows the closing parenthesis, since the words inside
  // can hold a colon of their own, as in "DISK FULL: 2G free".
  EXPECT_EQ(deaths[0].task, "fix it");
  EXPECT_EQ(deaths[0].line, core::trim_text(lines[5]));
  EXPECT_EQ(death_words(deaths[0]), "DISPATCH DIED (pid 4471 gone, no report, DISK FULL: 2G free, held not failed)");
  EXPECT_EQ(deaths[1].pid, std::optional<std::uint32_t>(9));
  EXPECT_FALSE(deaths[1].disk_full);
  EXPECT_EQ(deaths[1].task, "");
  EXPECT_EQ(death_words(deaths[1]), "DISPATCH DIED (pid 9 gone, no report)");
}

}  // namespace
}  // namespace tamlix::reports
