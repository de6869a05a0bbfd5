// The demo team's scripted run over a laid-out demo HQ, and its queue ticks.
#include "demo/demo_team.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/files.hpp"
#include "core/json_source.hpp"
#include "core/text.hpp"
#include "demo/demo_hq.hpp"
#include "demo/demo_script.hpp"
#include "demo/demo_status.hpp"
#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::demo;
using namespace tamlix::test;
namespace fs = std::filesystem;
using core::json::Json;

TEST(DemoQueueTick, OnlyOpenDispatchedRowsOfThisRun) {
  struct Case {
    std::string line;
    std::string want;  // "" when the line stays as it is
  };
  // Only the price cards are passed in. The flyer rows are ticked without being listed here, so
  // `tick_demo_queue_row` recognises them by itself, whether written "Wedding Flyer" or "wedding
  // flyer".
  const std::vector<std::string> texts = {"print the price cards"};
  // A row with a comment block gets its status changed and the report and time added inside the
  // block. The third row has no block, so only its status word changes. Rows that are queued,
  // already ticked, about another job or empty come back as they were.
  const Case cases[] = {
      {"- [ ] make the Wedding Flyer nice  <!-- kind:request status:dispatched -->",
       "- [x] make the Wedding Flyer nice  <!-- kind:request status:done report:Log/Reports/r.md last:S -->"},
      {"- [ ] print the price cards  <!-- status:dispatched -->",
       "- [x] print the price cards  <!-- status:done report:Log/Reports/r.md last:S -->"},
      {"- [ ] the wedding flyer status:dispatched", "- [x] the wedding flyer status:done"},
      {"- [ ] the wedding flyer  <!-- status:queued -->", ""},
      {"- [x] the wedding flyer  <!-- status:dispatched -->", ""},
      {"- [ ] another job  <!-- status:dispatched -->", ""},
      {"- [ ] ", ""},
  };
  for (const auto& c : cases) {
    // Starts at false for each row, so a true left over from an earlier case can't pass for a
    // change.
    bool changed = false;
    const std::string out = tick_demo_queue_row(c.line, texts, "Log/Reports/r.md", "S", changed);
    EXPECT_EQ(out, c.want.empty() ? c.line : c.want);
    EXPECT_EQ(changed, !c.want.empty()) << c.line;
  }
}

TEST(DemoTeam, RefusesAnythingButItsJobInTheDemoHq) {
  TempDir home;
  fs::create_directories(home / "Tamlix-Demo");
  // The folder has the right name but was made by hand, so the name alone isn't enough to be
  // accepted.
  EXPECT_EQ(run_demo_team(home / "Tamlix-Demo", script::kJob), 2);  // no marker
  auto hq = lay_out_demo_hq(home.path(), core::unix_now_secs(), 0);
  ASSERT_TRUE(hq);
  // Taken before the refused run, to show that a wrong job is turned away before the board is
  // touched.
  const std::string before = read_all(*hq / "STATUS.json");
  EXPECT_EQ(run_demo_team(*hq, "another-job"), 2);
  EXPECT_EQ(read_all(*hq / "STATUS.json"), before);

  // The program's own mode says so and exits 2, as it does when misused.
  TempDir tmp;
  const Env env = clean_env(tmp.path());
  const auto refused = run_tamlix({"--demo-agent", hq->string(), "another-job"}, env);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "the demo team runs in the demo's own HQ only\n");
  const auto usage = run_tamlix({"--demo-agent"}, env);
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "usage: tamlix --demo-agent <demo hq> <job>\n");
}

TEST(DemoTeam, ARunDeliversReportsAndTicksItsRows) {
  TempDir home;
  const std::int64_t t = core::unix_now_secs();
  auto hq = lay_out_demo_hq(home.path(), t, core::local_utc_offset(t));
  ASSERT_TRUE(hq);
  // The brain's hand-off filed a row for the run, with CRLF endings.
  const std::string rows = read_all(*hq / "QUEUE.md") +
                           "- [ ] " + std::string(script::kRequest) + "  <!-- kind:request status:dispatched -->\r\n"
                           "- [ ] frame it for the window  <!-- status:dispatched -->\r\n";
  write_all(*hq / "QUEUE.md", rows);
  // `run_demo_team` runs on a thread of this process, so the live session it puts on the board has
  // this pid. The record has to be filed under the same number for the run to remove it at the
  // end.
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // The two texts in the record match the two rows filed above, the request and the sentence that
  // goes with it.
  ASSERT_TRUE(write_demo_request_record(*hq, pid, t, 0, std::string(script::kRequest), "frame it for the window"));

  using std::chrono::milliseconds;
  // The three 300 ms waits keep the run going long enough for the polling below to catch the team
  // at work. The lambda holds `hq` by reference, so the thread has to be joined before this scope
  // ends.
  std::thread run([&] { EXPECT_EQ(run_demo_team(*hq, script::kJob, {milliseconds(300), milliseconds(300), milliseconds(300)}), 0); });
  // While it runs, the board shows the team at work with its live session.
  const std::string key(script::kTeamKey);
  Json seen;
  const bool running = eventually([&] {
    // Reads at most the first 1 MiB, and parses without exceptions: a board caught at a bad moment
    // comes back as a discarded value, fails `is_object`, and the poll tries again.
    auto text = core::read_file_head(*hq / "STATUS.json", 1 << 20);
    if (!text) return false;
    seen = Json::parse(*text, nullptr, false);
    return seen.is_object() && seen["teams"][key].value("state", "") == "running";
  });
  // Joined before the ASSERT, because an ASSERT that fails returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  run.join();
  ASSERT_TRUE(running) << seen.dump();
  // `seen` is the copy taken while the team was running. The file itself has moved on by now, and
  // its `live` is empty.
  EXPECT_TRUE(seen["teams"][key]["live"].contains(std::to_string(pid)));
  EXPECT_EQ(seen["events"][0]["event"], "dispatch");

  const Json board = Json::parse(read_all(*hq / "STATUS.json"));
  const Json& team = board["teams"][key];
  EXPECT_EQ(team["state"], "idle");
  EXPECT_EQ(team["task"], "");
  EXPECT_EQ(team["live"], Json::object());
  EXPECT_EQ(team["progress"]["done"], 3);
  EXPECT_EQ(team["progress"]["of"], 3);
  const std::string report = team["last_report"];
  EXPECT_TRUE(fs::is_regular_file(report)) << report;
  EXPECT_NE(read_all(report).find("Session: demo"), std::string::npos);
  // Events are newest first, so the report that closed the run stands above the dispatch that
  // opened it.
  EXPECT_EQ(board["events"][0]["event"], "report");
  EXPECT_EQ(board["events"][1]["event"], "dispatch");
  EXPECT_TRUE(fs::is_regular_file(*hq / std::string(script::kPagePath)));
  // The run clears away its own request record once it is done.
  EXPECT_FALSE(fs::exists(*hq / "Log/.dispatch" / ("req-" + std::to_string(pid) + ".txt")));

  const std::string queue = read_all(*hq / "QUEUE.md");
  // Rewriting the queue turns the CRLF endings of the filed rows into plain newlines.
  EXPECT_EQ(queue.find('\r'), std::string::npos);
  EXPECT_EQ(times_in(queue, "status:dispatched"), 1u);  // the bakery's seeded row is another run's
  const std::string rel = "report:Log/Reports/" + fs::path(report).filename().string();
  // Both filed rows belong to the one run, so both name the same report, by its path relative to
  // the HQ.
  EXPECT_EQ(times_in(queue, rel), 2u);
  EXPECT_NE(queue.find("- [x] frame it for the window"), std::string::npos);
}
