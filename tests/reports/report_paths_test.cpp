/*
 * Checks which paths count as reports, how the seen and closed task lists are kept on disk, how
 * the stamp in a name becomes a time, and how owner asks are gathered. The pieces meet in the last
 * group: stamps in the file names pick and order the reports, and the asks come from the replies
 * inside. Those stamps are local time, so tests that read them through the time zone set TZ first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "reports/report_paths.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A path of the wrong shape or place gets the first answer even when a file stands there, as with
// sub/x.md and x.MD below; the other two are for paths that pass that test.
constexpr std::string_view kNotOurs = "that is not one of HQ's reports";
constexpr std::string_view kNotThere = "that report isn't there";
constexpr std::string_view kNotPlain = "that report isn't a plain file";

// Unix seconds, summed without range checks, so an hour outside the day rolls over: hour -2 on 1
// May is 22:00 on 30 April.
std::int64_t utc(std::int64_t y, unsigned mo, unsigned d, int h, int mi) {
  return core::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60;
}

TEST(ReportPath, ResolvesAndRefuses) {
  test::TempDir tmp;
  const fs::path hq = tmp.path() / "HQ";
  const fs::path reports = hq / "Log" / "Reports";
  const std::string login = "20260131-0900-Research-fix-login.md";
  test::write_file(reports / login, "# report\n");
  test::write_file(reports / "x.md", "# x\n");
  test::write_file(reports / "sub" / "x.md", "# sub\n");
  test::write_file(reports / ".x.md", "# hidden\n");
  test::write_file(reports / "x.MD", "# upper\n");
  test::write_file(tmp.path() / "outside.md", "# outside\n");
  // Both links are refused, the one leading out and the one to a real report in the same folder:
  // the link is judged, not its target.
  fs::create_symlink(tmp.path() / "outside.md", reports / "link.md");
  fs::create_symlink(reports / "x.md", reports / "inner-link.md");
  fs::create_directories(reports / "folder.md");
  test::write_file(tmp.path() / "Other" / "Log" / "Reports" / "x.md", "# other HQ\n");
  const std::string h = hq.string();

  // Doubled slashes and "." in an absolute path are smoothed out, but ".." is refused even where
  // it leads back to a real report. The row with a NUL gives its length, 16 bytes plus the NUL
  // plus ".md" making 20; without it the string would end at "x.md", a valid report.
  struct Case {
    std::string argument;
    std::string answer;  // the path below the reports folder, or the sentence
    bool ok;
  } cases[] = {
      {" \t Log/Reports/" + login + " \n", login, true},
      {"Log/Reports/x.md", "x.md", true},
      {h + "/Log/Reports/x.md", "x.md", true},
      {h + "//Log/./Reports/x.md", "x.md", true},
      {"Log/Reports/", std::string(kNotOurs), false},
      {"Log/Reports/sub/x.md", std::string(kNotOurs), false},
      {"Log/Reports/.x.md", std::string(kNotOurs), false},
      {"Log/Reports/x.MD", std::string(kNotOurs), false},
      {"Log/Reports/a\\b.md", std::string(kNotOurs), false},
      {"Log/Reports/.md", std::string(kNotOurs), false},
      {"Log/Reports/../Reports/x.md", std::string(kNotOurs), false},
      {std::string("Log/Reports/x.md\0.md", 20), std::string(kNotOurs), false},
      {"log/reports/x.md", std::string(kNotOurs), false},
      {"x.md", std::string(kNotOurs), false},
      {"", std::string(kNotOurs), false},
      {(tmp.path() / "Other" / "Log" / "Reports" / "x.md").string(), std::string(kNotOurs), false},
      {h + "/Log/Reports/../Reports/x.md", std::string(kNotOurs), false},
      {h + "/Log/Reports/sub/x.md", std::string(kNotOurs), false},
      {h + "/Log/Reports", std::string(kNotOurs), false},
      {"Log/Reports/link.md", std::string(kNotPlain), false},
      {"Log/Reports/inner-link.md", std::string(kNotPlain), false},
      {"Log/Reports/folder.md", std::string(kNotPlain), false},
      {"Log/Reports/gone.md", std::string(kNotThere), false},
      {h + "/Log/Reports/gone.md", std::string(kNotThere), false},
  };
  for (const Case& c : cases) {
    const auto path = report_path(hq, c.argument);
    ASSERT_EQ(path.has_value(), c.ok) << c.argument << ": " << (path ? path->string() : path.error());
    if (c.ok)
      EXPECT_EQ(*path, reports / c.answer) << c.argument;
    else
      EXPECT_EQ(path.error(), c.answer) << c.argument;
  }
  EXPECT_EQ(report_rel_path(reports / "x.md"), "Log/Reports/x.md");
  EXPECT_EQ(report_rel_path(*report_path(hq, h + "/Log/Reports/" + login)), "Log/Reports/" + login);
}

TEST(TaskMarks, RoundTripAndRepeats) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  EXPECT_TRUE(task_marks_file(data, kTaskSeenFile).empty());
  ASSERT_TRUE(mark_task_seen(data, "Log/Reports/a.md"));
  ASSERT_TRUE(mark_task_seen(data, "Log/Reports/q\"\u00E9.md"));
  const fs::path file = data / "task-seen.json";
  const std::string written = test::read_all(file);
  EXPECT_EQ(written, "[\"Log/Reports/a.md\",\"Log/Reports/q\\\"\u00E9.md\"]");
  EXPECT_EQ(task_marks_file(data, kTaskSeenFile), (Strings{"Log/Reports/a.md", "Log/Reports/q\"\u00E9.md"}));
  EXPECT_FALSE(fs::exists(data / "task-seen.json.lock.d"));

  // A key already there leaves the file alone, to the byte and the time.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(5);
  // Set back five hours, so that a rewrite with the very same text would still show in the time.
  fs::last_write_time(file, old_time);
  ASSERT_TRUE(mark_task_seen(data, "Log/Reports/a.md"));
  EXPECT_EQ(test::read_all(file), written);
  EXPECT_EQ(fs::last_write_time(file), old_time);
}

TEST(TaskMarks, DamagedFilesReadAsEmpty) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  // A list is taken whole or not at all: one number among the strings, a second value after the
  // array or a byte that is not valid UTF-8 empties the result.
  struct Case {
    std::string text;
    Strings keys;
  } cases[] = {
      {" \n [\"a\",\"b\"] \n", {"a", "b"}},
      {"[\"a\", 1]", {}},
      {"{\"a\": 1}", {}},
      {"[\"a\"] [\"b\"]", {}},
      {"[\"a\"", {}},
      {"\"a\"", {}},
      {std::string("[\"\xff\"]"), {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    test::write_all(data / "task-closed.json", c.text);
    EXPECT_EQ(task_marks_file(data, kTaskClosedFile), c.keys) << c.text;
  }
  // Marking on top of a damaged list starts a new one, so the readable old.md beside the 7 is lost
  // too.
  test::write_all(data / "task-seen.json", "[\"Log/Reports/old.md\", 7]");
  ASSERT_TRUE(mark_task_seen(data, "Log/Reports/x.md"));
  EXPECT_EQ(test::read_all(data / "task-seen.json"), "[\"Log/Reports/x.md\"]");
}

TEST(TaskMarks, KeepsTheNewest1500) {
  test::TempDir tmp;
  Strings keys;
  // The list starts full, with 0.md to 1499.md. One more key makes 1501, the oldest at the front
  // is dropped, and 1.md becomes the first.
  for (int i = 0; i < 1500; ++i) keys.push_back(fmt::format("Log/Reports/{}.md", i));
  test::write_all(tmp.path() / "task-seen.json", core::json::write_compact(keys));
  ASSERT_TRUE(mark_task_seen(tmp.path(), "Log/Reports/new.md"));
  const Strings now = task_marks_file(tmp.path(), kTaskSeenFile);
  ASSERT_EQ(now.size(), 1500u);
  EXPECT_EQ(now.front(), "Log/Reports/1.md");
  EXPECT_EQ(now.back(), "Log/Reports/new.md");
}

TEST(TaskMarks, ClosingWritesSeenBeforeClosed) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  ASSERT_TRUE(mark_task_closed(data, "Log/Reports/a.md"));
  EXPECT_EQ(task_marks_file(data, kTaskClosedFile), Strings{"Log/Reports/a.md"});
  EXPECT_EQ(task_marks_file(data, kTaskSeenFile), Strings{"Log/Reports/a.md"});

  // The closed list cannot be replaced: the close fails with the task seen
  // and still open, never closed and unread.
  fs::remove(data / "task-closed.json");
  fs::create_directories(data / "task-closed.json" / "in-the-way");
  const auto half = mark_task_closed(data, "Log/Reports/b.md");
  ASSERT_FALSE(half);
  EXPECT_FALSE(half.error().empty());
  EXPECT_EQ(task_marks_file(data, kTaskSeenFile), (Strings{"Log/Reports/a.md", "Log/Reports/b.md"}));
  EXPECT_TRUE(fs::is_directory(data / "task-closed.json"));
  // The lock must go on the failing path too, or it would stay behind for the next writer.
  EXPECT_FALSE(fs::exists(data / "task-closed.json.lock.d"));

  // The seen list cannot be replaced: the closed list is never touched.
  fs::remove_all(data / "task-closed.json");
  test::write_file(data / "task-closed.json", "[\"Log/Reports/a.md\"]");
  fs::remove(data / "task-seen.json");
  fs::create_directories(data / "task-seen.json" / "in-the-way");
  ASSERT_FALSE(mark_task_closed(data, "Log/Reports/c.md"));
  EXPECT_EQ(test::read_all(data / "task-closed.json"), "[\"Log/Reports/a.md\"]");
}

TEST(TaskMarks, WritersAtOnceLoseNoKey) {
  test::TempDir tmp;
  std::vector<std::thread> writers;
  // Six writers with eight keys each make 48 distinct keys. A mark adds to a list that others are
  // changing, so overlapping writers without a lock could drop each other's keys. w is captured by
  // value because the loop goes on changing it while the threads run.
  for (int w = 0; w < 6; ++w)
    writers.emplace_back([&, w] {
      // A failed ASSERT in here leaves just this thread's function; the missing keys then show in
      // the count below.
      for (int i = 0; i < 8; ++i) ASSERT_TRUE(mark_task_seen(tmp.path(), fmt::format("Log/Reports/{}-{}.md", w, i)));
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(task_marks_file(tmp.path(), kTaskSeenFile).size(), 48u);
}

TEST(NameStamp, ParsesWithTheGivenOffset) {
  // The offset is 7200 seconds east, so 09:00 becomes 07:00 UTC. The day is checked against 31,
  // not against the month's length: 31 April at 00:00 is taken as 1 May, which is 22:00 UTC on 30
  // April. Month 13, day 0, hour 24 and minute 60 are refused.
  struct Case {
    std::string stamp;
    std::optional<std::int64_t> time;
  } cases[] = {
      {"20260131-0900", utc(2026, 1, 31, 7, 0)},
      {"20260431-0000", utc(2026, 5, 1, -2, 0)},  // day 31 of April runs into May
      {"20261301-0900", std::nullopt},
      {"20260100-0900", std::nullopt},
      {"20260132-0900", std::nullopt},
      {"20260131-2400", std::nullopt},
      {"20260131-0960", std::nullopt},
      {"2026013-10900", std::nullopt},
      {"20260131-09a0", std::nullopt},
      {"20260131-090", std::nullopt},
      {"20260131+0900", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_name_stamp(c.stamp, 7200), c.time) << c.stamp;
}

TEST(NameStamp, LocalStampsTakeTheOffsetOfTheirOwnDate) {
  {
    // POSIX zone strings count westward, so "XYZ-2" is two hours ahead of UTC.
    test::ScopedEnv tz("TZ", "XYZ-2");
    EXPECT_EQ(name_stamp_time("20260131-0900"), utc(2026, 1, 31, 7, 0));
  }
  // Central European time: one hour east in winter, two in summer, whatever
  // the season of the day the stamp is read on.
  test::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(name_stamp_time("20260115-1200"), utc(2026, 1, 15, 11, 0));
  EXPECT_EQ(name_stamp_time("20260715-1200"), utc(2026, 7, 15, 10, 0));
  // The clock jumps from 02:00 to 03:00 that night, so these two stamps, two hours apart on the
  // clock, lie one hour apart in UTC.
  EXPECT_EQ(name_stamp_time("20260329-0130"), utc(2026, 3, 29, 0, 30));  // just before the change
  EXPECT_EQ(name_stamp_time("20260329-0330"), utc(2026, 3, 29, 1, 30));  // just after it
  EXPECT_EQ(name_stamp_time("20261301-0000"), std::nullopt);
}

class ReportAsks : public ::testing::Test {
 protected:
  // Just works out the path. The folder appears with the first report written, which lets
  // FoldersAndFailures start without an HQ.
  void SetUp() override { reports_ = tmp_.path() / "HQ" / "Log" / "Reports"; }
  void report(const std::string& name, const std::string& reply, const std::string& brief = "Request: x\n") {
    test::write_file(reports_ / name, "# team — stamp\n\n## Brief\n\n" + brief + "\n## Reply\n\n" + reply +
                                          "\n\n---\nSession: s | Model: m | Cost: $0 | Engine: e | Task: t\n");
  }
  fs::path hq() const { return tmp_.path() / "HQ"; }

  // With the local zone at UTC, the stamp in a file name and the expected time read the same.
  test::ScopedEnv tz_{"TZ", "UTC0"};
  test::TempDir tmp_;
  fs::path reports_;
};

TEST_F(ReportAsks, NewestFirstOnceEachFromTheReply) {
  report("20260201-1000-Web-new.md", "Done: ok\nNEEDS OWNER: Approve the budget? · pick a logo");
  // Its first ask repeats the newer report's in other capitals and is dropped, which leaves the
  // bank one. The NEEDS OWNER line in the brief must not count.
  report("20260201-0900-Research-old.md", "NEEDS OWNER:\n- approve the BUDGET?\n- Sign in to the bank",
         "Request: y\nNEEDS OWNER: only for an irreversible step outside the repository\n");
  report("20260201-0800-Web-early.md", "NEEDS OWNER: too early");
  report("20261301-0900-Web-bad.md", "NEEDS OWNER: bad stamp");
  report("20260201-1100-Web-none.md", "NEEDS OWNER: none");
  // Neither a report in a subfolder nor a folder with a report's name is read, though both carry
  // later stamps than the reports that count.
  test::write_file(reports_ / "relay" / "20260201-1200-Web-relay.md", "## Reply\nNEEDS OWNER: not announced\n");
  fs::create_directories(reports_ / "20260201-1300-Web-folder.md");

  const std::int64_t since = utc(2026, 2, 1, 9, 0);  // the 09:00 report stands exactly at it
  auto asks = recent_report_asks(hq(), since, 10);
  ASSERT_TRUE(asks) << asks.error();
  ASSERT_EQ(asks->size(), 3u);
  EXPECT_EQ((*asks)[0].text, "Approve the budget?");
  EXPECT_EQ((*asks)[1].text, "pick a logo");
  EXPECT_EQ((*asks)[2].text, "Sign in to the bank");
  EXPECT_EQ((*asks)[2].team, "Research");
  EXPECT_EQ((*asks)[2].time, "2026-02-01T09:00:00Z");
  EXPECT_EQ((*asks)[2].report, (reports_ / "20260201-0900-Research-old.md").string());
  EXPECT_EQ(core::json::write_compact((*asks)[0]),
            fmt::format(R"({{"ts":"2026-02-01T10:00:00Z","team":"Web","text":"Approve the budget?","report":"{}",)"
                        R"("source":"report"}})",
                        (reports_ / "20260201-1000-Web-new.md").string()));

  auto two = recent_report_asks(hq(), since, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  auto none = recent_report_asks(hq(), since, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ReportAsks, ReadsTheFortyNewestAndKeepsSixty) {
  // Of the 41 reports the oldest, number 0, is passed over. The other 40 hold 80 asks, and the cap
  // of 60 beats the limit of 100: two from each report, from 40 down to 11.
  for (int i = 0; i < 41; ++i)
    report(fmt::format("20260301-{:02}{:02}-Web-r{}.md", i / 60, i % 60, i),
           fmt::format("NEEDS OWNER: first ask {} · second ask {}", i, i));
  auto asks = recent_report_asks(hq(), 0, 100);
  ASSERT_TRUE(asks);
  ASSERT_EQ(asks->size(), 60u);
  EXPECT_EQ(asks->front().text, "first ask 40");
  EXPECT_EQ(asks->back().text, "second ask 11");
}

TEST_F(ReportAsks, TheFortyFirstReportIsNeverRead) {
  // One ask a report keeps the total at 40, under the cap of 60, so here the number of reports
  // read is what drops ask 0.
  for (int i = 0; i < 41; ++i)
    report(fmt::format("20260301-00{:02}-Web-r{}.md", i, i), fmt::format("NEEDS OWNER: ask {}", i));
  auto asks = recent_report_asks(hq(), 0, 100);
  ASSERT_TRUE(asks);
  ASSERT_EQ(asks->size(), 40u);
  EXPECT_EQ(asks->back().text, "ask 1");
}

// A missing HQ is an error that names the path, while an HQ without a Reports folder simply has no
// asks.
TEST_F(ReportAsks, FoldersAndFailures) {
  auto empty = recent_report_asks(hq(), 0, 10);  // no HQ folder at all
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "HQ root is not a directory: " + hq().string());
  fs::create_directories(hq());
  auto no_reports = recent_report_asks(hq(), 0, 10);
  ASSERT_TRUE(no_reports);
  EXPECT_TRUE(no_reports->empty());
}

}  // namespace
}  // namespace tamlix::reports
