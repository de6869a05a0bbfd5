/*
 * Checks how finished decisions, to-do items and queue requests are gathered from a folder's
 * Markdown lists and their archives into dated rows. The first tests take the stamp readers and
 * the owner's replies alone; the later ones write list files into a temporary folder and read them
 * back through activity_in. That call picks a date for a row from its stamps, its id or the
 * archive heading above it, drops what is older than the range and sorts the newest first. The
 * time and the time zone are fixed, so the results do not depend on the machine.
 */
#include <gtest/gtest.h>

#include <time.h>

#include "core/text.hpp"
#include "lists/activity.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// The stamp must be well formed, because the parsed value is taken without a check.
std::int64_t at(std::string_view stamp) { return *core::parse_utc_stamp(stamp); }

// Ranges count back from here: 30 days reach to 2026-01-02T12:00:00Z and 7 days to
// 2026-01-25T12:00:00Z.
const std::int64_t kNow = at("2026-02-01T12:00:00Z");

// Local stamps read as UTC for the length of a test.
struct LocalZone {
  // The member sets TZ before the constructor body runs, so tzset already finds the new zone.
  explicit LocalZone(const char* zone) : env("TZ", zone) { tzset(); }
  ~LocalZone() { tzset(); }
  test::ScopedEnv env;
};

// The part of a row that the tables below compare; id, team, report and the rest are checked one
// by one where they matter.
struct Seen {
  std::string text, state;
  std::optional<std::string> date, dated_by;
};
std::vector<Seen> seen(const std::vector<ActivityRow>& rows) {
  std::vector<Seen> out;
  for (const auto& r : rows) out.push_back({r.text, r.state, r.date, r.dated_by});
  return out;
}
void expect_rows(const std::vector<ActivityRow>& rows, const std::vector<Seen>& want) {
  auto got = seen(rows);
  // Stops here on a wrong count, so the loop cannot index past the shorter list. A fatal assertion
  // like this needs a function that returns void.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << i;
    EXPECT_EQ(got[i].state, want[i].state) << i;
    EXPECT_EQ(got[i].date, want[i].date) << want[i].text;
    EXPECT_EQ(got[i].dated_by, want[i].dated_by) << want[i].text;
  }
}

TEST(Activity, StampReaders) {
  LocalZone utc("UTC");
  // Second 60 is carried over into the next day just as day 31 is, but month 13 and hour 24 are
  // refused, and the length must match exactly.
  struct Case {
    std::string text;
    std::optional<std::string> day;
  } days[] = {
      {"20260131T090000Z", "2026-01-31T09:00:00Z"},
      {"20250931T000000Z", "2025-10-01T00:00:00Z"},  // day 31 of a 30-day month runs on
      {"20260131T235960Z", "2026-02-01T00:00:00Z"},
      {"20261301T000000Z", std::nullopt},
      {"20260131T240000Z", std::nullopt},
      {"20260131 090000Z", std::nullopt},
      {"20260131T090000ZZ", std::nullopt},
      {"2026013xT090000Z", std::nullopt},
  };
  for (const Case& c : days) {
    auto t = activity_day_stamp(c.text);
    EXPECT_EQ(t ? std::optional(core::utc_stamp(*t)) : std::nullopt, c.day) << c.text;
  }
  EXPECT_EQ(activity_stamp("2026-01-30T10:00:00Z"), at("2026-01-30T10:00:00Z"));
  EXPECT_EQ(activity_stamp("20260130T100000Z"), at("2026-01-30T10:00:00Z"));
  // Both the dashed and the compact form are read above, but not the minute form of the archive
  // headings.
  EXPECT_FALSE(activity_stamp("2026-01-30 10:00"));
  // A heading's time is local, has no seconds and may have spaces around it; the zone set above
  // makes it equal to UTC.
  EXPECT_EQ(activity_cleared_time("  2026-01-31 08:00 "), at("2026-01-31T08:00:00Z"));
  for (std::string bad : {"2026-01-31 24:00", "2026-1-31 08:00", "2026-01-31T08:00", "2026-00-31 08:00", ""})
    EXPECT_FALSE(activity_cleared_time(bad)) << bad;
}

TEST(Activity, ClearedStampsUseTheOffsetOfTheirOwnDate) {
  LocalZone berlin("Europe/Berlin");
  // Berlin is one hour ahead of UTC in January and two in July, so 10:00 becomes 09:00 and then
  // 08:00, whatever the season is when the test runs.
  EXPECT_EQ(activity_cleared_time("2026-01-15 10:00"), at("2026-01-15T09:00:00Z"));
  EXPECT_EQ(activity_cleared_time("2026-07-15 10:00"), at("2026-07-15T08:00:00Z"));
}

TEST(Activity, OwnerWordsFromAnsweringRequests) {
  // What counts is the words after "owner says:", or after the "Answer to" prefix when the
  // question is not quoted. The second request is still unticked and gives its reply all the same.
  const std::string queue =
      "- [x] Answer to q-1 (web): asked \"Ship it?\" \u2014 owner says: yes, ship <!-- status:done answers:q-1 -->\n"
      "- [ ] Answer to d-x-1: fine by me <!-- answers:d-x-1 -->\n";
  // q-1 is answered here as well, but the words from the live queue win. A request without the
  // prefix, as for a-7, gives its whole text.
  const std::string done =
      "- [x] Answer to q-1 (web): asked \"Ship it?\" \u2014 owner says: no <!-- status:done answers:q-1 -->\n"
      "- [x] Something else entirely <!-- answers:a-7 -->\n"
      "- [x] Answer to q-2 (web): not the asked form <!-- answers:q-2 -->\n";
  auto replies = activity_owner_words(queue, done);
  EXPECT_EQ(replies["q-1"], "yes, ship");
  EXPECT_EQ(replies["d-x-1"], "fine by me");
  EXPECT_EQ(replies["a-7"], "Something else entirely");
  EXPECT_EQ(replies["q-2"], "not the asked form");
  EXPECT_EQ(replies.size(), 4u);
}

// Each test gets an empty folder and the UTC zone, so the times in "Cleared" headings can be
// compared as written.
class ActivityHq : public ::testing::Test {
 protected:
  TempDir tmp;
  // Built from tmp, so it must be declared after it.
  fs::path hq = tmp / "hq";
  LocalZone utc{"UTC"};
  void SetUp() override { fs::create_directories(hq); }
  void put(const std::string& name, const std::string& text) { write_file(hq / name, text); }
};

TEST_F(ActivityHq, RefusesOtherRangesBeforeLookingAtTheFolder) {
  // Both the range and the folder are wrong here, and the range is what gets reported.
  auto wrong = activity_in(tmp / "missing", 14, kNow);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "range_days must be one of [1, 7, 30], not 14");
  auto missing = activity_in(tmp / "missing", 7, kNow);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "HQ root is not a directory: " + (tmp / "missing").string());
  // A folder without any list files is an empty answer, not an error.
  auto empty = activity_in(hq, 30, kNow);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->range_days, 30u);
  EXPECT_TRUE(empty->decisions.empty() && empty->todos.empty() && empty->queue.empty() && empty->all.empty());
}

TEST_F(ActivityHq, DecisionsAreDatedAndCarryTheOwnersReply) {
  // An answered stamp dates the row, whichever of the two forms it has; without one the time
  // inside the id does, so d-20260128-0930-web-x-1 gives 09:30 on January 28. An id with one
  // letter too many gives no date, and the open row is left out in spite of its stamp.
  put("ASKS.md",
      "# Decisions\n\n"
      "- [x] Ship it? <!-- id:q-1 state:answered answered:20260131T090000Z team:web report:Log/Reports/r.md -->\n"
      "- [x] By hand <!-- id:q-2 state:held answered:2026-01-30T10:00:00Z -->\n"
      "- [x] By id <!-- id:q-20260129T080000Z state:handled -->\n"
      "- [x] Id too long <!-- id:q-20260129T080000ZZ state:handled -->\n"
      "- [ ] Still open <!-- id:q-3 state:open answered:20260131T090000Z -->\n"
      "- [x] From a report <!-- id:d-20260128-0930-web-x-1 state:answered -->\n");
  // In the archive the heading decides: "Long gone" was answered the day before, but its heading
  // is from December and so out of range. A row still open is left out here too.
  put("ASKS-DONE.md",
      "## Cleared 2025-12-01 08:00\n"
      "- [x] Long gone <!-- id:q-9 state:answered answered:20260131T100000Z -->\n"
      "## Cleared 2026-01-27 08:00\n"
      "- [x] Cleared one <!-- id:q-8 state:handled -->\n"
      "- [ ] Open in archive <!-- id:q-7 state:open -->\n");
  // The live queue and the archive disagree about q-1; the live one wins, so the reply is "go".
  put("QUEUE.md", "- [x] Answer to q-1 (web): asked \"Ship it?\" \u2014 owner says: go <!-- status:done answers:q-1 -->\n");
  put("QUEUE-DONE.md", "- [x] Answer to q-1 (web): asked \"Ship it?\" \u2014 owner says: stop <!-- answers:q-1 -->\n");
  auto got = activity_in(hq, 30, kNow);
  ASSERT_TRUE(got) << got.error();
  expect_rows(got->decisions, {
                                  {"Ship it?", "answered", "2026-01-31T09:00:00Z", "answered"},
                                  {"By hand", "held", "2026-01-30T10:00:00Z", "answered"},
                                  {"By id", "handled", "2026-01-29T08:00:00Z", "id"},
                                  {"From a report", "answered", "2026-01-28T09:30:00Z", "id"},
                                  {"Cleared one", "handled", "2026-01-27T08:00:00Z", "cleared"},
                                  {"Id too long", "handled", std::nullopt, std::nullopt},
                              });
  const ActivityRow& first = got->decisions[0];
  EXPECT_EQ(first.reply, "go");
  EXPECT_EQ(first.id, "q-1");
  EXPECT_EQ(first.team, "web");
  // A relative report path is joined to the folder.
  EXPECT_EQ(first.report, (hq / "Log/Reports/r.md").string());
  EXPECT_EQ(first.source, "ASKS.md");
  EXPECT_EQ(got->decisions[4].source, "ASKS-DONE.md");
  EXPECT_FALSE(got->decisions[1].reply);
}

TEST_F(ActivityHq, ActionItemsLiveAndArchived) {
  // The done stamp goes before the added one, which dates "Waved off" only because the dash after
  // dismissed is no time. An unreadable done stamp gives way to completed, and the row still says
  // it was dated by "done".
  put("TODO.md",
      "- [ ] Not done yet <!-- added:2026-01-31T09:00:00Z -->\n"
      "- [x] Done item @garden <!-- added:2026-01-20T09:00:00Z done:20260131T100000Z -->\r\n"
      "- [x] Waved off <!-- added:2026-01-30T09:00:00Z dismissed:- -->\n"
      "- [x] Bad done stamp <!-- done:yesterday completed:2026-01-29T07:00:00Z -->\n");
  // Under a heading even an unticked item counts as cleared, dated by that heading. "Too old" goes
  // by its November heading, not by its recent done stamp.
  put("TODO-DONE.md",
      "## Cleared 2026-01-25 18:30\n"
      "- [ ] Unchecked but cleared\n"
      "## Cleared 2025-11-01 10:00\n"
      "- [x] Too old <!-- done:2026-01-31T10:00:00Z -->\n");
  auto got = activity_in(hq, 30, kNow);
  ASSERT_TRUE(got) << got.error();
  expect_rows(got->todos, {
                              {"Done item", "done", "2026-01-31T10:00:00Z", "done"},
                              {"Waved off", "dismissed", "2026-01-30T09:00:00Z", "added"},
                              {"Bad done stamp", "done", "2026-01-29T07:00:00Z", "done"},
                              {"Unchecked but cleared", "cleared", "2026-01-25T18:30:00Z", "cleared"},
                          });
  // The tag is cut from the text and fills both the project and the team.
  EXPECT_EQ(got->todos[0].project, "garden");
  EXPECT_EQ(got->todos[0].team, "garden");
  EXPECT_FALSE(got->todos[0].id);
}

TEST_F(ActivityHq, QueueRequestsLiveAndArchived) {
  // This row goes into both files and comes out twice, as done by its added stamp and as cleared
  // by the heading: the same request is not merged.
  const std::string row = "- [x] Build the page <!-- status:done added:2026-01-30T09:00:00Z team:web report:Log/Reports/b.md -->\n";
  // From the live file only the done request is taken; the failed one, the one that waits and the
  // one inside a code fence are not.
  put("QUEUE.md",
      row + "- [ ] Broke <!-- status:failed added:2026-01-31T09:00:00Z -->\n"
            "- [ ] Waits <!-- status:needs-owner added:2026-01-31T09:00:00Z -->\n"
            "```\n- [x] Fenced <!-- status:done added:2026-01-31T09:00:00Z -->\n```\n");
  // In the archive the status no longer matters. Both rows share the heading's time and keep their
  // order in the file.
  put("QUEUE-DONE.md", "## Cleared 2026-01-31 07:00\n" + row +
                           "- [ ] Whatever its state <!-- status:failed report:/abs/r.md -->\n");
  auto got = activity_in(hq, 7, kNow);
  ASSERT_TRUE(got) << got.error();
  expect_rows(got->queue, {
                              {"Build the page", "cleared", "2026-01-31T07:00:00Z", "cleared"},
                              {"Whatever its state", "cleared", "2026-01-31T07:00:00Z", "cleared"},
                              {"Build the page", "done", "2026-01-30T09:00:00Z", "added"},
                          });
  EXPECT_EQ(got->queue[2].report, (hq / "Log/Reports/b.md").string());
  // An absolute path is left as it is.
  EXPECT_EQ(got->queue[1].report, "/abs/r.md");
  EXPECT_EQ(got->queue[2].source, "QUEUE.md");
}

TEST_F(ActivityHq, RangesDropOldRowsKeepUndatedLastAndMergeAll) {
  // The limit itself is inside: one day before noon on February 1 is noon on January 31, and a
  // second earlier needs the longer range. Dates after now are kept as well.
  put("TODO.md",
      "- [x] Exactly a day <!-- done:2026-01-31T12:00:00Z -->\n"
      "- [x] A day and a second <!-- done:2026-01-31T11:59:59Z -->\n"
      "- [x] No date\n"
      "- [x] Future <!-- done:2026-02-03T00:00:00Z -->\n");
  // Rows without a date pass each range and go last, the decision before the to-do item.
  put("ASKS.md", "- [x] Asked <!-- id:q-5 state:answered answered:2026-02-01T06:00:00Z -->\n"
                 "- [x] Undated ask <!-- id:z-5 state:answered -->\n");
  put("QUEUE.md", "- [x] Queued <!-- status:done added:2026-02-01T07:00:00Z -->\n");
  struct Case {
    std::uint32_t days;
    std::vector<std::string> all;
  } cases[] = {
      {1, {"Future", "Queued", "Asked", "Exactly a day", "Undated ask", "No date"}},
      {7, {"Future", "Queued", "Asked", "Exactly a day", "A day and a second", "Undated ask", "No date"}},
  };
  for (const Case& c : cases) {
    auto got = activity_in(hq, c.days, kNow);
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> texts;
    for (const auto& r : got->all) texts.push_back(r.text);
    EXPECT_EQ(texts, c.all) << c.days;
    // The merged list neither drops nor repeats a row of the three.
    EXPECT_EQ(got->all.size(), got->decisions.size() + got->todos.size() + got->queue.size());
  }
}

TEST_F(ActivityHq, AnswerIsOneJsonObjectWithNulls) {
  put("TODO.md", "- [x] Plain\n");
  auto got = activity_in(hq, 1, kNow);
  ASSERT_TRUE(got);
  // Compared as text, so the order of the keys is fixed too, and a missing value is written as
  // null rather than left out.
  EXPECT_EQ(core::json::write_compact(got->todos[0]),
            R"({"kind":"todo","id":null,"text":"Plain","state":"done","date":null,"dated_by":null,"reply":null,)"
            R"("team":null,"report":null,"source":"TODO.md","project":null})");
  auto text = core::json::write_compact(*got);
  // Finding it at position 0 means the answer begins this way; the rows after it are not compared
  // again.
  EXPECT_EQ(text.find(R"({"range_days":1,"decisions":[],"todos":[)"), 0u) << text;
}

}  // namespace
}  // namespace tamlix::lists
