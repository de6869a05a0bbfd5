/*
 * Tests the overnight list, which folds events from the board, the dispatch log and the report
 * files into one row per piece of work. The merge is tested first on events made in memory, where
 * times, teams, sessions and report names decide what joins. The later tests read a real HQ
 * folder, where a gathering is kept between calls and reused until a file changes or an earlier
 * start time is asked for. That kept state outlives a single call, so the order of reads within a
 * test matters. One test runs the kit's scripts to check the whole path from filing to row.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "reports/overnight.hpp"
#include "support/kit_board.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

constexpr std::int64_t T0 = 1798700000;  // 2026-12-31

// Builds an event with ts derived from time, so the two cannot disagree. The source name is looked
// up by the enum's number, which means the array's order must follow FeedOrigin.
FeedEvent event(FeedOrigin origin, std::string kind, std::int64_t time, std::optional<std::string> team,
                std::string text = "", std::optional<std::string> report = std::nullopt,
                std::optional<std::string> session = std::nullopt) {
  static const char* names[] = {"", "status", "delegations", "report"};
  FeedEvent e;
  e.origin = origin;
  e.kind = std::move(kind);
  e.time = time;
  e.ts = core::utc_stamp(time);
  e.team = std::move(team);
  e.text = std::move(text);
  e.report = std::move(report);
  e.session = std::move(session);
  e.sources = {names[static_cast<int>(origin)]};
  return e;
}

FeedEvent board(std::string kind, std::int64_t time, std::optional<std::string> team, std::string text = "") {
  return event(FeedOrigin::status, std::move(kind), time, std::move(team), std::move(text));
}
// Uses an absolute path for the report, while log entries below name it relative to HQ. A match
// between the two therefore has to rest on the file name.
FeedEvent report(std::int64_t time, std::string team, std::string file, std::string text = "") {
  return event(FeedOrigin::report, "report", time, std::move(team), std::move(text), "/hq/Log/Reports/" + file);
}

TEST(Overnight, ADispatchAndItsReportWithinTwoMinutesAreOneRowLedByTheReport) {
  // The records are 90 seconds apart, inside the 120-second window, and share a team. The report
  // supplies the kind and time, and the dispatch fills in the text because "-" counts as none.
  auto rows = merge_overnight({board("dispatch", T0, "Web", "tidy the shed"), report(T0 + 90, "Web", "a.md", "-")}, 0, 20);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "report");
  EXPECT_EQ(rows[0].ts, core::utc_stamp(T0 + 90));
  EXPECT_EQ(rows[0].text, "tidy the shed");  // the report said nothing
  EXPECT_EQ(rows[0].sources, (std::vector<std::string>{"status", "report"}));
  EXPECT_EQ(rows[0].report, "/hq/Log/Reports/a.md");

  // Too far apart, without a team, or both from one source: two rows.
  struct Case {
    const char* why;
    std::vector<FeedEvent> events;
  };
  // These pairs differ from the joined one in a single respect or so, such as 121 seconds instead
  // of at most 120. Differing sessions keep two records apart even when team and time agree.
  std::vector<Case> apart = {
      {"121 s apart", {board("dispatch", T0, "Web"), report(T0 + 121, "Web", "a.md")}},
      {"no team on the board", {board("dispatch", T0, std::nullopt), report(T0 + 10, "Web", "a.md")}},
      {"other teams", {board("dispatch", T0, "Ops"), report(T0 + 10, "Web", "a.md")}},
      {"one source", {board("dispatch", T0, "Web"), board("dispatch", T0 + 10, "Web")}},
      {"other sessions", {event(FeedOrigin::status, "dispatch", T0, "Web", "", std::nullopt, "s-1"),
                          event(FeedOrigin::delegations, "dispatch", T0 + 5, "Web", "", std::nullopt, "s-2")}},
      {"a progress note", {board("progress", T0, "Web"), report(T0 + 10, "Web", "a.md")}},
  };
  for (const auto& c : apart) EXPECT_EQ(merge_overnight(c.events, 0, 20).size(), 2u) << c.why;
}

TEST(Overnight, OneReportFileNameOrOneSessionJoinsRecordsDaysApart) {
  // Three days is far outside the time window, so the shared name a.md is what joins these. The
  // report's own text wins over the log's, since it has something to say.
  auto rows = merge_overnight(
      {event(FeedOrigin::delegations, "report", T0, "Web", "the brief", "Log/Reports/a.md"),
       report(T0 + 3 * 86400, "Web", "a.md", "Request: tidy")},
      0, 20);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "Request: tidy");
  EXPECT_EQ(rows[0].sources, (std::vector<std::string>{"delegations", "report"}));

  // At 9000 seconds apart, the common session is the link. It joins an agent_stop event too, a
  // kind that has no report or dispatch meaning here.
  auto sessions = merge_overnight({event(FeedOrigin::delegations, "dispatch", T0, "Web", "a", std::nullopt, "s-9"),
                                   event(FeedOrigin::status, "agent_stop", T0 + 9000, "Web", "b", std::nullopt, "s-9")},
                                  0, 20);
  EXPECT_EQ(sessions.size(), 1u);
  // "n/a" names no session.
  auto none = merge_overnight({event(FeedOrigin::delegations, "dispatch", T0, "Web", "a", std::nullopt, "n/a"),
                               event(FeedOrigin::delegations, "dispatch", T0 + 9000, "Web", "b", std::nullopt, "n/a")},
                              0, 20);
  EXPECT_EQ(none.size(), 2u);
}

TEST(Overnight, RowsAreNewestFirstCutBySinceAndCapped) {
  // The report and the dispatch have the same time but different teams, so they stay separate and
  // can show the order used for ties.
  auto rows = merge_overnight({report(T0, "Web", "r.md"), board("dispatch", T0, "Ops"), board("progress", T0 + 50, "X")},
                              0, 20);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, "progress");
  EXPECT_EQ(rows[1].kind, "dispatch");  // equal times: dispatch before report
  EXPECT_EQ(rows[2].kind, "report");

  // The start time is inclusive: the event at T0 stays and the one a second earlier is cut.
  auto cut = merge_overnight({board("progress", T0, "A"), board("progress", T0 - 1, "B")}, T0, 20);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].team, "A");
  EXPECT_TRUE(merge_overnight({board("progress", T0, "A")}, 0, 0).empty());
  EXPECT_TRUE(merge_overnight({}, 0, 20).empty());

  std::vector<FeedEvent> many;
  // Separate teams and gaps of 1000 seconds keep these from merging, so the row count is limited
  // by the cap and not by joins.
  for (int i = 0; i < 600; ++i) many.push_back(board("progress", T0 + i * 1000, fmt::format("T{}", i)));
  // The caller asks for 1000 rows, but the fixed maximum wins over a larger request.
  EXPECT_EQ(merge_overnight(many, 0, 1000).size(), OVERNIGHT_MAX_ROWS);
}

TEST(Overnight, RowsAreWrittenWithEveryKeyAndNullsForTheMissing) {
  auto rows = merge_overnight({board("progress", T0, std::nullopt, "x")}, 0, 5);
  // Missing values are written as null instead of being left out, so a reader finds the same keys
  // in a row whatever its source. Doubled braces in the format string stand for single ones.
  EXPECT_EQ(core::json::write_compact(rows),
            fmt::format(R"([{{"ts":"{}","team":null,"agent":null,"kind":"progress","text":"x","report":null,)"
                        R"("session":null,"sources":["status"]}}])",
                        core::utc_stamp(T0)));
}

// Sets up an HQ folder with an empty report directory. The read helper asks for up to 50 rows,
// from time 0 unless told otherwise, and returns an empty list after recording a failure.
class OvernightHq : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path hq = tmp / "hq";
  void SetUp() override { fs::create_directories(hq / "Log" / "Reports"); }
  std::vector<OvernightEvent> read(std::int64_t since = 0) {
    auto got = read_overnight(hq, since, 50);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : std::vector<OvernightEvent>{};
  }
  // Replaces the board with a single progress event. The text goes into the JSON without escaping,
  // so keep quotes, backslashes and braces that matter to JSON out of it.
  void status(const std::string& text) {
    write_file(hq / "STATUS.json",
               fmt::format(R"({{"updated":"2026-12-31T10:00:00Z","teams":{{}},"events":[{{"ts":"2026-12-31T10:00:00Z",)"
                           R"("team":"Web","agent":"-","event":"progress","text":"{}"}}]}})",
                           text));
  }
};

TEST_F(OvernightHq, AnUnchangedHqIsAnsweredAgainAndAChangedFileIsReadAfresh) {
  status("first");
  auto first = read();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].text, "first");
  // Same size with its change time put back (a copy keeping times): still a change.
  auto stamp = fs::last_write_time(hq / "STATUS.json");
  // "first" and "FIRST" have the same length, and the next line restores the modification time.
  // Size and modification time together would therefore miss this edit and serve the old text.
  status("FIRST");
  fs::last_write_time(hq / "STATUS.json", stamp);
  EXPECT_EQ(read()[0].text, "FIRST");
  // A later since is served from the same gathering.
  EXPECT_TRUE(read(T0 + 86400 * 365).empty());

  status("second and longer");
  EXPECT_EQ(read()[0].text, "second and longer");
  // A new report is a change too.
  write_file(hq / "Log" / "Reports" / "20261231-1200-Ops-gate.md", "# Ops\n\nRequest: fix the gate\n");
  auto rows = read();
  // The new report belongs to another team than the board event, so it adds a row instead of
  // merging.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "Request: fix the gate");
}

TEST_F(OvernightHq, EachReadSaysWhetherTheKeptGatheringAnsweredAndTheUncachedReadKeepsNothing) {
  status("one");
  std::string outcome;
  // Another HQ's gathering is not this one's.
  TempDir other;
  fs::create_directories(other / "hq");
  ASSERT_TRUE(read_overnight(other / "hq", 0, 5, &outcome));
  // The other folder's gathering is the one kept at this point, so this read must miss. The same
  // read again is then a hit.
  ASSERT_TRUE(read_overnight(hq, 0, 5, &outcome));
  EXPECT_EQ(outcome, "miss");
  ASSERT_TRUE(read_overnight(hq, 0, 5, &outcome));
  EXPECT_EQ(outcome, "hit");
  // An earlier since than the kept one must be read again.
  ASSERT_TRUE(read_overnight(hq, -1, 5, &outcome));
  EXPECT_EQ(outcome, "miss");
  // A failed read reports its own outcome and leaves the kept gathering in place, as the last hit
  // in this test shows.
  EXPECT_FALSE(read_overnight(tmp / "nowhere", 0, 5, &outcome));
  EXPECT_EQ(outcome, "err");

  // This bypasses the kept gathering altogether and still sees the same board.
  auto fresh = read_overnight_uncached(hq, -1, 5);
  ASSERT_TRUE(fresh) << fresh.error();
  ASSERT_EQ(fresh->size(), 1u);
  EXPECT_EQ((*fresh)[0].text, "one");
  // The kept gathering is still the one from before.
  ASSERT_TRUE(read_overnight(hq, 0, 5, &outcome));
  EXPECT_EQ(outcome, "hit");
  EXPECT_EQ(read_overnight_uncached(tmp / "nowhere", 0, 5).error(),
            "HQ root is not a readable directory: " + (tmp / "nowhere").string());
}

TEST(OvernightOverrides, TheCacheTurnsOffOnlyForItsThreeWordsAndTheDiagnosticAppends) {
  // The value is trimmed and compared without regard to case. An unset value leaves the cache on,
  // and so do near misses such as "no" and "offf".
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true}, {"0", false}, {" OFF ", false}, {"False", false}, {"no", true}, {"1", true}, {"offf", true}};
  for (const auto& [value, on] : cases) EXPECT_EQ(overnight_cache_wanted(value), on) << value.value_or("(none)");

  TempDir tmp;
  const std::string target = (tmp / "diag").string();
  // With no target set, the call does nothing.
  overnight_diag_to(std::nullopt, "never written");
  overnight_diag_to(target, "read_overnight cache=on hit 0.125ms events=3");
  overnight_diag_to(target, "second");
  // The suffix ".overnight" is added to the target's name, and each message ends with a newline.
  // The second call extends the file rather than replacing it.
  EXPECT_EQ(test::read_all(target + ".overnight"), "read_overnight cache=on hit 0.125ms events=3\nsecond\n");
  // Only the owner's bits are compared, so the other permission bits do not affect the result.
  EXPECT_EQ(test::mode_of(target + ".overnight") & 0600u, 0600u);
  // A folder that is not there is no failure.
  overnight_diag_to((tmp / "missing" / "diag").string(), "lost");
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST_F(OvernightHq, ARunTheKitFiledIsOneRowFromTheBoardTheLogAndItsReport) {
  const fs::path scripts = hq / ".viviro" / "scripts";
  test::copy_kit_scripts(scripts);
  const std::int64_t now = core::unix_now_secs();
  // The kit's stamps are local wall time: "YYYY-MM-DD HH:MM", and "YYYYMMDD-HHMM" in names.
  const std::string wall = core::utc_stamp(now + core::local_utc_offset(now));
  const std::string stamp = wall.substr(0, 10) + " " + wall.substr(11, 5);
  const std::string name_stamp = wall.substr(0, 4) + wall.substr(5, 2) + wall.substr(8, 2) + "-" + wall.substr(11, 2) +
                                 wall.substr(14, 2);
  const std::string report = fmt::format("Log/Reports/{}-Web-build.md", name_stamp);
  // The order follows a real run: the board's start, then the report and log entry, then the
  // board's end with the report path. The session s-42 goes into the board calls and the log
  // entry.
  auto started = test::run_status_sh(hq, scripts, {"team-start", "Web", "build the page", "s-42"});
  ASSERT_TRUE(started) << started.error();
  // The report and the log entry in the kit's own words, as its dispatcher files them.
  core::Command file;
  file.program = "/usr/bin/python3";
  // The script opens the report and the log by relative paths, so it has to run from the HQ
  // folder.
  file.folder = hq;
  file.args = {"-c", fmt::format(R"(import sys; sys.path.insert(0, '{}'); import dispatch
open('{}', 'w').write(dispatch.report_head('Web', '{}', '', 'build the page') + 'Done: the page is built.\nCost: $0.42\n')
open('Log/DELEGATIONS.md', 'a').write(dispatch.delegation_entry('{}', 'Web', 'DONE', 'build the page', 's-42', 'codex', '{}')))",
                                 scripts.string(), report, stamp, stamp, report)};
  auto filed = core::run_script_with_timeout(file, "python3", 60);
  ASSERT_TRUE(filed) << filed.error();
  // The check above covers starting the script; this one covers its exit, and shows its error
  // output if it failed.
  ASSERT_TRUE(filed->success) << filed->stderr;
  auto ended = test::run_status_sh(hq, scripts, {"team-end", "Web", "build the page", "s-42", report});
  ASSERT_TRUE(ended) << ended.error();

  // File stamps hold whole minutes, so they can lie up to 59 seconds before now. Starting an hour
  // back keeps them inside the range.
  const auto rows = read(now - 3600);
  // The start, the end, the log entry and the report are linked by session and report name, so
  // they must come out as a single row.
  ASSERT_EQ(rows.size(), 1u) << core::json::write_compact(rows);
  EXPECT_EQ(rows[0].kind, "report");
  EXPECT_EQ(rows[0].team, "Web");
  EXPECT_EQ(rows[0].session, "s-42");
  // The report leads, with its own file's path.
  EXPECT_EQ(rows[0].report, (hq / report).string());
  EXPECT_EQ(rows[0].sources, (std::vector<std::string>{"status", "delegations", "report"}));
  EXPECT_FALSE(rows[0].text.empty());
}

TEST_F(OvernightHq, AMissingHqFolderIsRefusedWithItsName) {
  // The refusal carries the same words as the uncached read, with the folder's path in them.
  auto got = read_overnight(tmp / "nowhere", 0, 5);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "HQ root is not a readable directory: " + (tmp / "nowhere").string());
}

}  // namespace
}  // namespace tamlix::reports
