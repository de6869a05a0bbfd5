/*
 * Checks how finished runs are read from a log of delegations and how their titles are filled in.
 * The fixture builds a throwaway HQ, writes log entries and report files into it, and gives the
 * reader a fixed clock. A run is put together from both sources: the log entry gives team, task,
 * start and engine, while the report's change time gives the end and decides whether the run is
 * recent enough. QUEUE.md can then hide a run that is still on the queue. The last test works on
 * bare rows and a titles file, without an HQ.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "lists/finished_runs.hpp"
#include "projects/work_titles.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// The report's change time set to `when` (Unix seconds).
void touch(const fs::path& file, std::int64_t when) {
  // Access and change time get the same whole second, with zero microseconds, so an age of exactly
  // 43200 seconds can be tested against one of 43201.
  struct timeval times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

// A fixed clock handed to the reader, so the ages below don't depend on the day the tests run.
const std::int64_t kNow = *core::parse_utc_stamp("2026-02-01T12:00:00Z");

class FinishedHq : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path hq = tmp / "hq";
  // The text is written before the time is set, because a later write would move the change time
  // to the real present.
  void report(const std::string& name, std::int64_t changed, const std::string& text = "# Report\n") {
    write_file(hq / "Log/Reports" / name, text);
    touch(hq / "Log/Reports" / name, changed);
  }
  std::vector<std::string> reports_listed() {
    std::vector<std::string> out;
    for (const auto& run : finished_runs_in(hq, kNow, 0)) out.push_back(run.report);
    return out;
  }
};

// The header's four fields are parted by bars and the title stands in quotes. The blank line at
// the end keeps joined entries apart.
std::string entry(const std::string& stamp, const std::string& team, const std::string& status, const std::string& title,
                  const std::string& report, const std::string& engine = "codex") {
  return fmt::format("## {} | {} | {} | \"{}\"\nSession: s-1\nEngine: {}\nResult: see {}\n\n", stamp, team, status, title,
                     engine, report);
}

// Order follows the log from its end backwards, not the clock: edge.md started and ended earliest
// of the three, yet comes first because its entry is last in the log. The window is inclusive, so
// an age of 43200 seconds stays and 43201 drops out. c.md is fresh but its status is not done.
TEST_F(FinishedHq, ListsDoneRunsOfTheLastTwelveHoursNewestFirst) {
  write_file(hq / "Log/DELEGATIONS.md",
             entry("2026-02-01 08:00", "web", "DONE", "Build the page", "Log/Reports/a.md") +
                 entry("2026-02-01 09:00", "api", "Done", "Fix | the api", "Log/Reports/b.md", "viviro") +
                 entry("2026-02-01 09:30", "web", "DISPATCH FAILED", "Broken", "Log/Reports/c.md") +
                 entry("2026-01-31 20:00", "old", "DONE", "Long ago", "Log/Reports/old.md") +
                 entry("2026-01-31 23:00", "edge", "DONE", "Exactly twelve", "Log/Reports/edge.md"));
  // The project is the stem of the file on the Knowledge line, so garden.md gives "garden". b.md
  // has no such line and its project is written as null.
  report("a.md", kNow - 3600, "# A\nKnowledge: /hq/Teams/Projects/garden.md\n\n## Reply\nok\n");
  report("b.md", kNow - 60);
  report("c.md", kNow - 60);
  report("old.md", kNow - 43201);
  report("edge.md", kNow - 43200);
  auto runs = finished_runs_in(hq, kNow, 0);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].report, "Log/Reports/edge.md");
  EXPECT_EQ(runs[1].report, "Log/Reports/b.md");
  EXPECT_EQ(runs[1].task, "Fix | the api");
  EXPECT_EQ(runs[1].engine, "viviro");
  EXPECT_EQ(runs[2].team, "web");
  EXPECT_EQ(runs[2].task, "Build the page");
  EXPECT_EQ(runs[2].started_at, "2026-02-01T08:00:00Z");
  EXPECT_EQ(runs[2].ended_at, "2026-02-01T11:00:00Z");
  EXPECT_EQ(runs[2].elapsed_secs, 3 * 3600);
  EXPECT_EQ(runs[2].project, "garden");
  // From 09:00 to 11:59 is 2 hours 59 minutes, or 10740 seconds. Title, kind and points were not
  // filled in, so their keys are absent.
  EXPECT_EQ(core::json::write_compact(runs[1]),
            R"({"team":"api","project":null,"task":"Fix | the api","report":"Log/Reports/b.md",)"
            R"("started_at":"2026-02-01T09:00:00Z","ended_at":"2026-02-01T11:59:00Z","elapsed_secs":10740,"engine":"viviro"})");
}

TEST_F(FinishedHq, LeavesOutQueuedRunsRepeatsFutureAndOutsideReports) {
  write_file(hq / "Log/DELEGATIONS.md",
             entry("2026-02-01 08:00", "web", "DONE", "Queued by report", "Log/Reports/q.md") +
                 entry("2026-02-01 08:01", "web", "DONE", "Same words as a row", "Log/Reports/w.md") +
                 entry("2026-02-01 08:02", "web", "DONE", "Dismissed row", "Log/Reports/d.md") +
                 entry("2026-02-01 08:03", "web", "DONE", "First", "Log/Reports/twice.md") +
                 entry("2026-02-01 08:04", "web", "DONE", "Second", "Log/Reports/twice.md") +
                 entry("2026-02-01 08:05", "web", "DONE", "Future", "Log/Reports/f.md") +
                 entry("2026-02-01 08:06", "web", "DONE", "Elsewhere", "Notes/x.md") +
                 entry("2026-02-01 08:07", "web", "DONE", "Climbs out", "Log/Reports/../../secret.md"));
  // The first row hides q.md by its report path, the second hides w.md by having the same words as
  // the entry's title. The third names d.md but is dismissed, so that run is listed again.
  write_file(hq / "QUEUE.md",
             "- [x] Something <!-- status:done report:Log/Reports/q.md -->\n"
             "- [ ] Same words as a row <!-- status:queued -->\n"
             "- [x] Gone <!-- status:done report:Log/Reports/d.md dismissed:2026-02-01T09:00:00Z -->\n");
  // Equal change times leave the log's order as the one thing that can put twice.md before d.md.
  for (std::string name : {"q.md", "w.md", "d.md", "twice.md"}) report(name, kNow - 100);
  report("f.md", kNow + 61);
  write_file(tmp / "secret.md", "x");
  EXPECT_EQ(reports_listed(), (std::vector<std::string>{"Log/Reports/twice.md", "Log/Reports/d.md"}));
  // Two entries name the same report, and the later one in the log stands for it.
  EXPECT_EQ(finished_runs_in(hq, kNow, 0)[0].task, "Second");
}

TEST_F(FinishedHq, UnknownStartAndMissingLog) {
  EXPECT_TRUE(finished_runs_in(hq, kNow, 0).empty());
  // A header whose stamp does not read starts no entry.
  write_file(hq / "Log/DELEGATIONS.md", "## yesterday | web | DONE | \"x\"\nResult: see Log/Reports/a.md\n");
  // The report exists and is fresh, so the empty answer can come from the unreadable header alone.
  report("a.md", kNow - 10);
  EXPECT_TRUE(finished_runs_in(hq, kNow, 0).empty());
}

TEST_F(FinishedHq, ReadsOnlyTheLogsTail) {
  // This entry is far shorter than the 1000 bytes added beyond the tail, so it lies wholly before
  // the part that is read. Its report is as fresh as the other one, which leaves its place in the
  // log as the reason it is missing.
  std::string log = entry("2026-02-01 07:00", "web", "DONE", "At the start", "Log/Reports/start.md");
  while (log.size() < FINISHED_LOG_TAIL + 1000) log += "filler line that is no entry at all\n";
  log += entry("2026-02-01 08:00", "web", "DONE", "At the end", "Log/Reports/end.md");
  write_file(hq / "Log/DELEGATIONS.md", log);
  report("start.md", kNow - 10);
  report("end.md", kNow - 10);
  EXPECT_EQ(reports_listed(), (std::vector<std::string>{"Log/Reports/end.md"}));
}

TEST(FinishedRunTitles, MadeTitlesFirstElseTitlesReadOffTheText) {
  TempDir tmp;
  std::vector<FinishedRun> rows(3);
  rows[0].task = "Build the page";
  rows[1].task = "Fix the crash on launch";
  rows[2].task = "  ";
  // Titles are stored under title_key of the task. The second record has an empty title, so that
  // row falls back to a title and kind read off its own words.
  write_file(tmp / "work-titles.json",
             fmt::format(R"({{"titles":{{"{}":{{"title":"Page","kind":"Building","points":["one","two"],"by":"model","at":5}},)"
                         R"("{}":{{"title":"","kind":"","by":"plain","at":1,"tries":2}}}}}})",
                         projects::title_key("Build the page"), projects::title_key("Fix the crash on launch")));
  work_titles_for_finished(tmp.path(), rows);
  EXPECT_EQ(rows[0].title, "Page");
  EXPECT_EQ(rows[0].kind, "Building");
  EXPECT_EQ(rows[0].points, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(rows[1].title, "Fix the crash on launch");
  EXPECT_EQ(rows[1].kind, "Bug fix");
  // A blank task gives no title, and the unset fields are left out of the JSON instead of being
  // written as null.
  EXPECT_FALSE(rows[2].title);
  auto text = core::json::write_compact(rows[2]);
  EXPECT_EQ(text.find("title"), std::string::npos) << text;
  EXPECT_EQ(text.find("points"), std::string::npos) << text;
}

}  // namespace
}  // namespace tamlix::lists
