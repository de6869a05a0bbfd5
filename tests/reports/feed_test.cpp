/*
 * Exercises the gathering of feed events from an HQ folder that the tests build on disk. The board
 * in STATUS.json, the dispatch log and the report files are read in one call, filtered by a start
 * time and returned as a single list, source after source. The tests write the files first,
 * collect, then usually pick out one origin to check its fields, its limits and what is skipped.
 * Smaller tests cover the parsers for minutes and log headers, and the stamps that identify a
 * file's state.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "reports/feed.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Turns a UTC stamp into Unix seconds for expected values. The result is dereferenced unchecked,
// so pass it well-formed stamps.
std::int64_t at(std::string_view stamp) { return *core::parse_utc_stamp(stamp); }

// Gives a test an empty HQ folder inside its own temporary directory. The member tmp must stay
// declared before hq, because hq is initialised from it. The collect helper passes a UTC offset of
// 0, so local minutes in the log and in report names read as UTC. On an error it records a failure
// and returns an empty result, which lets the test go on without dereferencing an error.
class FeedHq : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path hq = tmp / "hq";
  void SetUp() override { fs::create_directories(hq); }
  FeedEvents collect(std::int64_t since) {
    auto got = collect_feed_events(hq, since, 0);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : FeedEvents{};
  }
  std::vector<FeedEvent> of(const FeedEvents& all, FeedOrigin origin) {
    std::vector<FeedEvent> out;
    for (const auto& e : all.events)
      if (e.origin == origin) out.push_back(e);
    return out;
  }
};

TEST(Feed, DashIsNoneAndLocalMinutes) {
  EXPECT_EQ(dash_is_none("  x "), "x");
  EXPECT_FALSE(dash_is_none(" - "));
  EXPECT_FALSE(dash_is_none("  "));
  EXPECT_EQ(parse_local_minute("2026-02-01 09:30", 3600), at("2026-02-01T08:30:00Z"));
  for (std::string bad : {"2026-02-01 24:00", "2026-02-01T09:30", "2026-2-01 09:30", "2026-02-01 09:30 "})
    EXPECT_FALSE(parse_local_minute(bad, 0)) << bad;
  {
    test::ScopedEnv tz("TZ", "Europe/Berlin");
    // The C library caches the zone, so a changed TZ has to be announced before local times are
    // converted.
    tzset();
    // Without a given offset, each date's own.
    EXPECT_EQ(parse_local_minute("2026-01-15 10:00", std::nullopt), at("2026-01-15T09:00:00Z"));
    // Berlin is one hour ahead of UTC in January and two in July, so 10:00 becomes 09:00 in one
    // case and 08:00 in the other.
    EXPECT_EQ(parse_local_minute("2026-07-15 10:00", std::nullopt), at("2026-07-15T08:00:00Z"));
  }
  // Run again after the scoped TZ has ended, so that the Berlin zone does not stay cached for
  // later tests.
  tzset();
}

TEST(Feed, DelegationHeaders) {
  auto h = parse_delegation_header("## 2026-02-01 09:30 | web | Done | \"Fix | the \"api\"\"", 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->team, "web");
  EXPECT_EQ(h->status, "Done");
  // Fields end at the first three pipes, so a later pipe belongs to the title. Quotes are stripped
  // from both ends, and both closing ones go here, which leaves the inner opening quote unpaired.
  EXPECT_EQ(h->title, "Fix | the \"api");
  auto no_title = parse_delegation_header("## 2026-02-01 09:30 | web | DONE", 0);
  ASSERT_TRUE(no_title);
  EXPECT_EQ(no_title->title, "");
  // A title may be missing, but a status may not. The two checks after this one refuse a header
  // with no real stamp and one that is indented.
  EXPECT_FALSE(parse_delegation_header("## 2026-02-01 09:30 | web", 0));
  EXPECT_FALSE(parse_delegation_header("## soon | web | DONE | \"x\"", 0));
  EXPECT_FALSE(parse_delegation_header(" ## 2026-02-01 09:30 | web | DONE | x", 0));
}

TEST_F(FeedHq, MissingHqIsTheOnlyError) {
  auto got = collect_feed_events(tmp / "nope", 0, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "HQ root is not a readable directory: " + (tmp / "nope").string());
  auto empty = collect(0);
  EXPECT_TRUE(empty.events.empty());
  EXPECT_FALSE(empty.status_capped);
}

TEST_F(FeedHq, BoardEvents) {
  write_file(hq / "STATUS.json",
             R"({"updated":"","teams":{},"events":[)"
             R"({"ts":"2026-02-01T10:00:00Z","team":"web","agent":"-","event":"progress"},)"
             R"({"ts":"2026-02-01T09:00:00Z","team":"web","agent":"ana","event":"report","text":"done it","report":"Log/Reports/a.md","project":"p"},)"
             R"({"ts":"not a stamp","team":"web","agent":"ana","event":"dispatch"},)"
             R"({"ts":"2026-02-01T08:59:59Z","team":"web","agent":"ana","event":"dispatch"}]})");
  // The start time is inclusive: the 09:00:00 event stays and the 08:59:59 one goes. The event
  // with an unreadable stamp is dropped without failing the collection.
  auto all = collect(at("2026-02-01T09:00:00Z"));
  auto board = of(all, FeedOrigin::status);
  ASSERT_EQ(board.size(), 2u);
  EXPECT_EQ(board[0].kind, "progress");
  EXPECT_EQ(board[0].text, "");
  EXPECT_FALSE(board[0].agent);
  EXPECT_EQ(board[0].sources, std::vector<std::string>{"status"});
  EXPECT_EQ(board[1].ts, "2026-02-01T09:00:00Z");
  EXPECT_EQ(board[1].agent, "ana");
  EXPECT_EQ(board[1].report, "Log/Reports/a.md");
  EXPECT_FALSE(all.status_capped);
}

TEST_F(FeedHq, BoardOfFourHundredIsCapped) {
  std::string events;
  // Ten events more than the 400 the result will hold, all late enough to pass the filter, so the
  // cap alone explains the count.
  for (int i = 0; i < 410; ++i)
    events += std::string(i ? "," : "") + R"({"ts":"2026-02-01T10:00:00Z","team":"web","agent":"a","event":"progress"})";
  write_file(hq / "STATUS.json", R"({"updated":"","events":[)" + events + "]}");
  auto all = collect(0);
  EXPECT_EQ(of(all, FeedOrigin::status).size(), 400u);
  EXPECT_TRUE(all.status_capped);
}

TEST_F(FeedHq, DispatchLogEntries) {
  write_file(hq / "Log/DELEGATIONS.md",
             "# Delegations\r\n"
             "## 2026-02-01 08:00 | web | DONE | \"Too early\"\n"
             "## 2026-02-01 09:00 | web | Done | \"Build | the page\"\r\n"
             "Session: s-1\r\nEngine: codex\nResult: see Log/Reports/a.md\n\n"
             "## 2026-02-01 09:10 | api | DISPATCH FAILED | \"Short\"\n"
             "Brief: a much longer brief text\nResult: nothing here\n"
             "## later | api | DONE | \"Bad stamp\"\nSession: stolen\n"
             "## 2026-02-01 09:20 | - | NOT RUN (paused) | \"Equal\"\n"
             "Brief: Same!\nSession: -\nResult: see Notes/x.md\n");
  // Two headers yield no entry, one for being too early and one for its stamp. The remaining three
  // come back in the order they stand in the log, with mixed line endings removed.
  auto log = of(collect(at("2026-02-01T09:00:00Z")), FeedOrigin::delegations);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].kind, "report");
  EXPECT_EQ(log[0].text, "Build | the page");
  EXPECT_EQ(log[0].team, "web");
  EXPECT_EQ(log[0].session, "s-1");
  EXPECT_EQ(log[0].report, "Log/Reports/a.md");
  EXPECT_EQ(log[0].sources, std::vector<std::string>{"delegations"});
  EXPECT_EQ(log[1].kind, "dispatch");
  // The longer of title and brief becomes the text. "Short" loses to its brief, while "Equal" and
  // "Same!" both have five characters, and a tie keeps the title.
  EXPECT_EQ(log[1].text, "a much longer brief text");
  EXPECT_FALSE(log[1].report);
  EXPECT_FALSE(log[1].session) << "a skipped header's lines reach no other entry";
  EXPECT_EQ(log[2].text, "Equal");
  EXPECT_FALSE(log[2].team);
  EXPECT_FALSE(log[2].session);
  EXPECT_EQ(log[2].report, "Notes/x.md");
}

TEST_F(FeedHq, DispatchLogReadsItsFirstFourHundredEntries) {
  std::string text;
  for (int i = 0; i < 450; ++i)
    text += fmt::format("## 2026-01-{:02} 10:00 | web | DONE | \"n{}\"\n", i < 400 ? 1 : 20, i);
  write_file(hq / "Log/DELEGATIONS.md", text);
  // The limit counts entries as they are read, before the start time is applied. The first 400 are
  // dated the 1st and fail the filter, and the 50 from the 20th that would pass are never reached.
  EXPECT_TRUE(of(collect(at("2026-01-10T00:00:00Z")), FeedOrigin::delegations).empty());
  EXPECT_EQ(of(collect(0), FeedOrigin::delegations).size(), 400u);
}

TEST_F(FeedHq, Reports) {
  struct Case {
    std::string name;
    std::string text;
    // The expected text comes from the brief or the first paragraph, else from the title, else it
    // is empty. A known label such as "Assign to:" ends the request, but the lower-case "note:"
    // line stays part of it.
    std::string want;
  } cases[] = {
      {"20260201-0900-web-a.md", "# Title A\n\n  Request: do the thing\n  and more  \n\nlater\n", "Request: do the thing\n  and more"},
      {"20260201-0901-web-b.md", "# Title B\n\n## Brief\n\nBRIEF\nBuild the page\nfor Ana\n\n## Reply\nok\n", "Build the page\nfor Ana"},
      {"20260201-0902-web-c.md", "intro\n# Title C\n\n## Reply\nok\n", "Title C"},
      {"20260201-0903-api-d.md", "", ""},
      // A brief the queue's drainer wrote: the owner's words, never the instructions under them.
      {"20260201-0904-HQ-e.md",
       "# HQ team \u2014 2026-02-01 09:04\n\n## Brief\n\nBRIEF\nFrom: Dovrin (HQ), draining the queue unattended\n"
       "Team: HQ\nQueue: tidy the garden shed\n\nRequest: tidy the garden shed\nbefore the weekend\n"
       "Context: You are Dovrin, the owner's assistant, per this HQ's VIVIRO.md. Or route it: HQ_DETACH=1 "
       "bin/dispatch.sh <team> <brief> for a team under Teams/.\nConstraint: The owner asked for this; do it.\n"
       "Return: 10-line summary.\n\n## Reply\n\nDone.\n",
       "Request: tidy the garden shed\nbefore the weekend"},
      {"20260201-0905-web-f.md", "Request: fix it\nAssign to: web\n", "Request: fix it"},
      {"20260201-0906-web-g.md", "Request: pay the 3 bills\nnote: the gas one is late\n",
       "Request: pay the 3 bills\nnote: the gas one is late"},
  };
  for (const Case& c : cases) write_file(hq / "Log/Reports" / c.name, c.text);
  // One file is stamped before the start time and the next has no stamp in its name, so neither
  // may appear among the results.
  write_file(hq / "Log/Reports/20260201-0800-web-old.md", "# Old\n");
  write_file(hq / "Log/Reports/notes.md", "# Not a report name\n");
  auto reports = of(collect(at("2026-02-01T09:00:00Z")), FeedOrigin::report);
  const std::size_t n = std::size(cases);
  ASSERT_EQ(reports.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const Case& c = cases[n - 1 - i];  // newest first
    EXPECT_EQ(reports[i].text, c.want) << c.name;
    EXPECT_EQ(reports[i].report, (hq / "Log/Reports" / c.name).string());
    EXPECT_EQ(reports[i].kind, "report");
  }
  // With seven cases reversed, index n - 4 is the fourth case, the one whose file name carries
  // "api".
  EXPECT_EQ(reports[n - 4].team, "api");
  EXPECT_EQ(reports[n - 1].ts, "2026-02-01T09:00:00Z");
}

TEST_F(FeedHq, SixtyNewestReportsAndTheOrderOfSources) {
  for (int i = 0; i < 70; ++i)
    write_file(hq / "Log/Reports" / fmt::format("20260201-{:02}{:02}-web-r.md", 8 + i / 60, i % 60), "# R\n");
  write_file(hq / "STATUS.json", R"({"updated":"","events":[{"ts":"2026-02-01T07:00:00Z","team":"w","agent":"a","event":"x"}]})");
  write_file(hq / "Log/DELEGATIONS.md", "## 2026-02-01 07:00 | web | DONE | \"x\"\n");
  auto all = collect(0);
  ASSERT_EQ(all.events.size(), 62u);
  EXPECT_EQ(all.events[0].origin, FeedOrigin::status);
  EXPECT_EQ(all.events[1].origin, FeedOrigin::delegations);
  // The 70 files run from 08:00 to 09:09 and the newest 60 are kept, so the last one is 08:10. The
  // 07:00 board and log events still come first, because sources are not sorted together by time.
  EXPECT_EQ(all.events[2].ts, "2026-02-01T09:09:00Z");
  EXPECT_EQ(all.events.back().ts, "2026-02-01T08:10:00Z");
}

TEST(Feed, FileStamps) {
  TempDir tmp;
  EXPECT_FALSE(file_stamp(tmp / "none"));
  write_file(tmp / "f", "abc");
  auto one = file_stamp(tmp / "f");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size, 3u);
  fs::create_symlink(tmp / "f", tmp / "link");
  // The stamp follows the link and describes the target, so both paths compare equal.
  EXPECT_EQ(file_stamp(tmp / "link"), one);
}

}  // namespace
}  // namespace tamlix::reports
