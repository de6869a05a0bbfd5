/*
 * Checks the list of finished runs, which is put together from a log of entries, the report files
 * and the queue. An entry gives the team, status, title and start; the report's change time gives
 * the end and with it the order. The fixture builds such a folder in a temporary place and passes
 * a fixed clock, so the twelve-hour window does not depend on the day. Later tests cover the path
 * check, the titles added to finished rows, and the command that serves the list.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <fmt/format.h>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "runs/commands.hpp"
#include "runs/finished_runs.hpp"
#include "runs/work_titles.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// The report's change time set to `when` (Unix seconds).
void touch(const fs::path& file, std::int64_t when) {
  struct timeval times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

const std::int64_t kFinishedNow = *core::parse_utc_stamp("2026-02-01T12:00:00Z");

class FinishedHq : public ::testing::Test {
 protected:
  TempDir tmp;
  // Uses tmp, so it must stay declared after it.
  fs::path hq = tmp / "hq";
  void report(const std::string& name, std::int64_t changed, const std::string& text = "# Report\n") {
    write_file(hq / "Log/Reports" / name, text);
    // Set after the write, because writing would move the change time to the present.
    touch(hq / "Log/Reports" / name, changed);
  }
  std::vector<std::string> reports_listed() {
    std::vector<std::string> out;
    for (const auto& run : finished_runs_in(hq, kFinishedNow, 0)) out.push_back(run.report);
    return out;
  }
};

// One log entry in the form the reader takes: a header of four parts split by bars, with the title
// in quotes, then one fact per line, where Result names the report.
std::string entry(const std::string& stamp, const std::string& team, const std::string& status, const std::string& title,
                  const std::string& report, const std::string& engine = "codex") {
  return fmt::format("## {} | {} | {} | \"{}\"\nSession: s-1\nEngine: {}\nResult: see {}\n\n", stamp, team, status, title,
                     engine, report);
}

// The window is 43200 seconds with its edge included: edge.md is listed and old.md, one second
// older, is not. A bar inside the quoted title does not split it. For a.md the start is the logged
// 08:00 and the end is the change time, now - 3600 or 11:00, which makes 3 hours. Its project
// comes from the file name on the Knowledge line.
TEST_F(FinishedHq, ListsDoneRunsOfTheLastTwelveHoursNewestFirst) {
  write_file(hq / "Log/DELEGATIONS.md",
             entry("2026-02-01 08:00", "web", "DONE", "Build the page", "Log/Reports/a.md") +
                 entry("2026-02-01 09:00", "api", "Done", "Fix | the api", "Log/Reports/b.md", "viviro") +
                 entry("2026-02-01 09:30", "web", "DISPATCH FAILED", "Broken", "Log/Reports/c.md") +
                 entry("2026-01-31 20:00", "old", "DONE", "Long ago", "Log/Reports/old.md") +
                 entry("2026-01-31 23:00", "edge", "DONE", "Exactly twelve", "Log/Reports/edge.md"));
  report("a.md", kFinishedNow - 3600, "# A\nKnowledge: /hq/Teams/Projects/garden.md\n\n## Reply\nok\n");
  report("b.md", kFinishedNow - 60);
  report("c.md", kFinishedNow - 60);
  report("old.md", kFinishedNow - 43201);
  report("edge.md", kFinishedNow - 43200);
  auto runs = finished_runs_in(hq, kFinishedNow, 0);
  ASSERT_EQ(runs.size(), 3u);  // newest end first
  EXPECT_EQ(runs[0].report, "Log/Reports/b.md");
  EXPECT_EQ(runs[0].task, "Fix | the api");
  EXPECT_EQ(runs[0].engine, "viviro");
  EXPECT_EQ(runs[1].team, "web");
  EXPECT_EQ(runs[1].task, "Build the page");
  EXPECT_EQ(runs[1].started_at, "2026-02-01T08:00:00Z");
  EXPECT_EQ(runs[1].ended_at, "2026-02-01T11:00:00Z");
  EXPECT_EQ(runs[1].elapsed_secs, 3 * 3600);
  EXPECT_EQ(runs[1].project, "garden");
  EXPECT_EQ(runs[2].report, "Log/Reports/edge.md");
  // b.md has no Knowledge line, so project is written as null, while unset titles leave no key.
  // 09:00 to 11:59 is 10740 seconds.
  EXPECT_EQ(core::json::write_compact(runs[0]),
            R"({"team":"api","project":null,"task":"Fix | the api","report":"Log/Reports/b.md",)"
            R"("started_at":"2026-02-01T09:00:00Z","ended_at":"2026-02-01T11:59:00Z","elapsed_secs":10740,"engine":"viviro"})");
}

// A report named on a queue row is left out, unless that row was dismissed, as with d.md. Two
// entries for one report give a single row, and the later entry wins.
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
  write_file(hq / "QUEUE.md",
             "- [x] Something <!-- status:done report:Log/Reports/q.md -->\n"
             "- [ ] Same words as a row <!-- status:queued -->\n"
             "- [x] Gone <!-- status:done report:Log/Reports/d.md dismissed:2026-02-01T09:00:00Z -->\n");
  for (std::string name : {"q.md", "d.md", "twice.md"}) report(name, kFinishedNow - 100);
  // The queue row for w.md names no report, so this run is matched by its words.
  report("w.md", kFinishedNow - 100, "# Report\n\nRequest: same words as a row!\n\n## Brief\n\n## Reply\nok\n");
  report("f.md", kFinishedNow + 61);
  write_file(tmp / "secret.md", "x");
  // Both reports changed at the same second, and the one logged later comes first.
  EXPECT_EQ(reports_listed(), (std::vector<std::string>{"Log/Reports/twice.md", "Log/Reports/d.md"}));
  EXPECT_EQ(finished_runs_in(hq, kFinishedNow, 0)[0].task, "Second");
}

TEST_F(FinishedHq, UnknownStartAndMissingLog) {
  EXPECT_TRUE(finished_runs_in(hq, kFinishedNow, 0).empty());
  // A header whose stamp does not read starts no entry.
  write_file(hq / "Log/DELEGATIONS.md", "## yesterday | web | DONE | \"x\"\nResult: see Log/Reports/a.md\n");
  // The report is recent and its label is DONE, so the unreadable stamp alone keeps the run off
  // the list.
  report("a.md", kFinishedNow - 10);
  EXPECT_TRUE(finished_runs_in(hq, kFinishedNow, 0).empty());
}

TEST_F(FinishedHq, ReadsOnlyTheLogsTail) {
  std::string log = entry("2026-02-01 07:00", "web", "DONE", "At the start", "Log/Reports/start.md");
  while (log.size() < FINISHED_LOG_TAIL + 1000) log += "filler line that is no entry at all\n";
  log += entry("2026-02-01 08:00", "web", "DONE", "At the end", "Log/Reports/end.md");
  write_file(hq / "Log/DELEGATIONS.md", log);
  // Both reports are equally recent, so the first entry is missing only because the filler pushes
  // it out of the tail that is read.
  report("start.md", kFinishedNow - 10);
  report("end.md", kFinishedNow - 10);
  EXPECT_EQ(reports_listed(), (std::vector<std::string>{"Log/Reports/end.md"}));
}

TEST_F(FinishedHq, OnlyDoneLabelsCountAndTheReportHeadNamesTheTask) {
  struct Case {
    const char* label;
    bool listed;
  };
  const Case cases[] = {{"DONE", true}, {"done", true}, {"NO RESULT (failed)", false},
                        {"NOT RUN (needs the live Tamlix turn)", false}, {"DISPATCH FAILED", false}};
  std::string log;
  std::vector<std::string> want;
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = fmt::format("r{}.md", n++);
    log += entry("2026-02-01 08:00", "web", c.label, c.label, "Log/Reports/" + name);
    // n has already gone up, so r0.md is 100 seconds old and r1.md 200; want is therefore filled
    // in the list's own newest-first order.
    report(name, kFinishedNow - 100 * n);
    if (c.listed) want.push_back("Log/Reports/" + name);
  }
  // A team of two words starts no entry.
  log += entry("2026-02-01 08:00", "web team", "DONE", "x", "Log/Reports/two.md");
  // Ten seconds old, so it would head the list if its entry counted.
  report("two.md", kFinishedNow - 10);
  write_file(hq / "Log/DELEGATIONS.md", log);
  EXPECT_EQ(reports_listed(), want);

  // The task is the report's Queue: row, else its Request:; a report changed
  // before the entry's start gives no start and no elapsed time.
  write_file(hq / "Log/DELEGATIONS.md",
             entry("2026-02-01 11:00", "web", "DONE", "title", "Log/Reports/early.md") +
                 entry("2026-02-01 08:00", "web", "DONE", "title", "Log/Reports/queue.md"));
  // Changed at 10:00 while the entry starts at 11:00, so the end lies before the start and the run
  // is listed without a start.
  report("early.md", kFinishedNow - 7200, "# R\nRequest: what was asked\n");
  // Queue wins over Request, and the Queue line under the reply is ignored because it is past the
  // head.
  report("queue.md", kFinishedNow - 60, "# R\nQueue: the queue row\nRequest: what was asked\n## Reply\nQueue: not this\n");
  const auto runs = finished_runs_in(hq, kFinishedNow, 0);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].task, "the queue row");
  EXPECT_EQ(runs[1].task, "what was asked");
  EXPECT_FALSE(runs[1].started_at);
  EXPECT_FALSE(runs[1].elapsed_secs);
}

TEST_F(FinishedHq, AtMostThirtyAndARequestOnTheQueueIsLeftOut) {
  std::string log;
  for (int i = 0; i < 35; ++i) {
    const std::string name = fmt::format("n{:02}.md", i);
    log += entry("2026-02-01 08:00", "web", "DONE", "t", "Log/Reports/" + name);
    // A higher number is a newer report. The queue row takes out n34, then the newest 30 of the
    // remaining 34 run from n33 to n04. Cutting to 30 first would have left 29.
    report(name, kFinishedNow - 1000 + i, fmt::format("# R\nRequest: request number {} of the list\n", i));
  }
  write_file(hq / "Log/DELEGATIONS.md", log);
  write_file(hq / "QUEUE.md", "- [ ] Request number 34 of the list <!-- status:queued -->\n");
  const auto runs = finished_runs_in(hq, kFinishedNow, 0);
  ASSERT_EQ(runs.size(), FINISHED_MAX);
  EXPECT_EQ(runs.front().report, "Log/Reports/n33.md");
  EXPECT_EQ(runs.back().report, "Log/Reports/n04.md");
}

// What passes is one plain name directly in Log/Reports, after outer spaces are trimmed. A
// subfolder, a backslash or an absolute path gives nothing, and so does ..md, though it is no step
// up.
TEST(ReportPathInLog, OnlyPlainNamesInLogReports) {
  const std::filesystem::path hq = "/hq";
  struct Case {
    const char* text;
    std::optional<std::filesystem::path> want;
  };
  const Case cases[] = {
      {" Log/Reports/a.md ", hq / "Log/Reports/a.md"},
      {"Log/Reports/", std::nullopt},
      {"Log/Reports/x/a.md", std::nullopt},
      {"Log/Reports/..md", std::nullopt},
      {"Log/Reports/a\\b.md", std::nullopt},
      {"/hq/Log/Reports/a.md", std::nullopt},
      {"Notes/a.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(report_path_in_log(hq, c.text), c.want) << c.text;
  EXPECT_EQ(path_file_name("Log/Reports\\x\\a.md"), "a.md");
  EXPECT_EQ(path_file_name("a.md"), "a.md");
  EXPECT_FALSE(file_mtime_secs("/nonexistent/file"));
}

TEST(FinishedRunTitles, MadeTitlesFirstElseTitlesReadOffTheText) {
  TempDir tmp;
  std::vector<FinishedRun> rows(3);
  rows[0].task = "Build the page";
  rows[1].task = "Fix the crash on launch";
  rows[2].task = "  ";
  // The file is keyed by title_key of the task, so the test builds its keys the same way. The
  // second entry has an empty title and is passed over: that row's title and kind are read off its
  // task. A blank task gets no title, and its keys stay out of the JSON.
  write_file(tmp / "work-titles.json",
             fmt::format(R"({{"titles":{{"{}":{{"title":"Page","kind":"Building","points":["one","two"],"by":"model","at":5}},)"
                         R"("{}":{{"title":"","kind":"","by":"plain","at":1,"tries":2}}}}}})",
                         title_key("Build the page"), title_key("Fix the crash on launch")));
  work_titles_for_finished(tmp.path(), rows);
  EXPECT_EQ(rows[0].title, "Page");
  EXPECT_EQ(rows[0].kind, "Building");
  EXPECT_EQ(rows[0].points, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(rows[1].title, "Fix the crash on launch");
  EXPECT_EQ(rows[1].kind, "Bug fix");
  EXPECT_FALSE(rows[2].title);
  auto text = core::json::write_compact(rows[2]);
  EXPECT_EQ(text.find("title"), std::string::npos) << text;
  EXPECT_EQ(text.find("points"), std::string::npos) << text;
}

TEST(FinishedRunsCommand, AsThePageCallsIt) {
  test::IsolatedHome home;
  const fs::path hq = home.tmp / "HQ";
  fs::create_directories(hq);
  // The command takes its HQ from the saved settings, so these have to be written before the first
  // call.
  write_file(home.data / "settings.json", core::json::dump_compact(core::json::Json{{"hq_root", hq.string()}}));
  core::CommandTable table;
  register_runs_commands(table);
  const core::RegisteredCommand* command = table.find("read_finished_runs");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->runs, core::Runs::pool);
  auto call = [&](core::json::Json args) {
    core::Call c;
    c.name = "read_finished_runs";
    c.args = std::move(args);
    return command->body(c);
  };
  auto none = call(core::json::Json::object());
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, "[]");
  // A page may only name the saved HQ.
  fs::create_directories(home.tmp / "other");
  // The folder exists, so the refusal is about which folder was named and not about a missing one.
  EXPECT_FALSE(call({{"hqRoot", (home.tmp / "other").string()}}));
}

}  // namespace
}  // namespace tamlix::runs
