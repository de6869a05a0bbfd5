// The made-up HQ: its placeholders, its stamps and the layout on disk.
#include "demo/demo_hq.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "demo/demo_instance.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::demo;
using namespace tamlix::test;
namespace fs = std::filesystem;

TEST(DemoPlaceholders, EachKindAndEveryMalformedOne) {
  // As UTC this is 2023-11-14 22:13:20, the base for the offsets below, which are in minutes.
  constexpr std::int64_t T = 1700000000;
  struct Case {
    std::string in, out;
    std::int64_t offset = 0;
  };
  // 95 minutes back gives 20:38:20 in UTC, and STAMP adds the hour of offset to reach 21:38. DAY
  // goes back 25 hours, into the 13th. An empty number counts as zero and the sign may be left
  // out. What doesn't parse, such as a lone sign, an unknown name or a number too large, stays in
  // the text as it was, and in "{{{{HQ}}" the extra braces spoil the name.
  const Case cases[] = {
      {"{{UTC:-95}}", "2023-11-14T20:38:20Z"},
      {"{{UTC:}}", core::utc_stamp(T)},
      {"{{UTC:+600}}", core::utc_stamp(T + 36000)},
      {"{{UTC:12}}", core::utc_stamp(T + 720)},
      {"{{STAMP:-95}}", "20231114-2138", 3600},
      {"{{DAY:-1500}}", "2023-11-13", 0},
      {"{{HQ}}/projects/x", "/hq/projects/x"},
      {"{{hq}} {{UTC:-}} {{UTC:1x}} {{WEEK:-5}} {{UTC}}", "{{hq}} {{UTC:-}} {{UTC:1x}} {{WEEK:-5}} {{UTC}}"},
      {"a{{b", "a{{b"},
      {"{{{{HQ}}", "{{{{HQ}}"},
      {"{{UTC:99999999999999999999}}", "{{UTC:99999999999999999999}}"},
      {"x{{HQ}}y{{HQ}}", "x/hqy/hq"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_demo_placeholders(c.in, "/hq", T, c.offset), c.out) << c.in;
  // A time before 1970 is negative, so the day must be found by rounding down, giving 23:59 on the
  // last day of 1969.
  EXPECT_EQ(local_compact_stamp(-60, 0), "19691231-2359");
}

TEST(DemoHq, LaysOutSeedsMarkerAndBoard) {
  TempDir home;
  constexpr std::int64_t T = 1700000000, O = 3600;
  auto hq = lay_out_demo_hq(home.path(), T, O);
  ASSERT_TRUE(hq) << hq.error();
  EXPECT_EQ(*hq, home / "Tamlix-Demo");
  EXPECT_TRUE(is_demo_hq(*hq));
  const std::string marker = read_all(*hq / ".tamlix-demo");
  EXPECT_EQ(marker.size(), 94u);
  EXPECT_TRUE(marker.starts_with("The Tamlix demo's made-up HQ."));

  std::size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(*hq))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, 27u);  // the 25 seed files, the marker and the board

  // No placeholder is left anywhere.
  for (auto& e : fs::recursive_directory_iterator(*hq)) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(e.path().string().find("{{"), std::string::npos) << e.path();
    EXPECT_EQ(read_all(e.path()).find("{{"), std::string::npos) << e.path();
  }
  EXPECT_NE(read_all(*hq / "Teams/REGISTRY.md").find(hq->string() + "/projects/juniper-flowers"), std::string::npos);

  // The board points at the seeded reports by their stamped names.
  const auto board = core::json::Json::parse(read_all(*hq / "STATUS.json"));
  ASSERT_EQ(board["teams"].size(), 5u);
  ASSERT_EQ(board["events"].size(), 4u);
  for (const auto& ev : board["events"]) EXPECT_TRUE(fs::is_regular_file(ev["report"].get<std::string>())) << ev;
  const std::string newest = board["events"][0]["report"];
  // The first 13 characters are the YYYYMMDD-HHMM stamp. 95 minutes before T with an hour of
  // offset gives 20231114-2138, so the file name follows local time while the board's own stamp
  // below is UTC.
  EXPECT_EQ(fs::path(newest).filename().string().substr(0, 13), local_compact_stamp(T - 95 * 60, O));
  EXPECT_NE(read_all(*hq / "QUEUE.md").find(fs::path(newest).filename().string()), std::string::npos);
  EXPECT_EQ(board["teams"]["TidewaterBikes"]["last_report"], "");
  EXPECT_EQ(board["updated"], core::utc_stamp(T));
}

TEST(DemoHq, AnEarlierDemoIsReplacedAnythingElseMovedAside) {
  TempDir home;
  auto first = lay_out_demo_hq(home.path(), 1000, 0);
  ASSERT_TRUE(first);
  write_all(*first / "visitor-note.txt", "left behind");
  // The folder still has its marker, so it is deleted and laid out again; no copy named after the
  // new time, 2000, is left.
  ASSERT_TRUE(lay_out_demo_hq(home.path(), 2000, 0));
  EXPECT_FALSE(fs::exists(*first / "visitor-note.txt"));
  EXPECT_FALSE(fs::exists(home / "Tamlix-Demo.aside-2000"));

  // The owner's own folder of that name, without the marker, is kept aside.
  fs::remove(*first / ".tamlix-demo");
  // Without the marker the same folder counts as the owner's, and the time passed in, 3000,
  // becomes the end of its new name.
  ASSERT_TRUE(lay_out_demo_hq(home.path(), 3000, 0));
  EXPECT_TRUE(fs::exists(home / "Tamlix-Demo.aside-3000/visitor-note.txt") ||
              fs::exists(home / "Tamlix-Demo.aside-3000/QUEUE.md"));
  EXPECT_TRUE(is_demo_hq(home / "Tamlix-Demo"));

  // A home that is a file cannot hold the HQ.
  TempDir blocked;
  write_all(blocked / "home", "x");
  EXPECT_FALSE(lay_out_demo_hq(blocked / "home", 1, 0));
}
