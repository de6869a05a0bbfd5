/*
 * Checks the short summaries made for a list of reports, and the joined log text of a single task.
 * Reports, side logs, merge records and marks are written into the temporary home first; then the
 * functions under test get their folders as arguments. A summary combines three sources: the reply
 * text, the seen and closed marks, and the merge record of a waiting branch. The log text puts the
 * side logs before the report, each under a heading with its file name.
 */
#include "runs/task_summaries.hpp"

#include <gtest/gtest.h>

#include <string>

#include "reports/report_paths.hpp"
#include "runs/task_fixture.hpp"
#include "runs/task_log.hpp"

namespace tamlix::runs {
namespace {

class TaskSummariesTest : public testing_support::TaskHome {
 protected:
  TaskPlaces places() const { return TaskPlaces{hq, home, data}; }
};

TEST_F(TaskSummariesTest, OneSummaryPerReportInRequestOrder) {
  const auto asks = write_report("20261028-1100-web-a.md", "# Web team\n\n## Reply\nDone: the header\nNEEDS OWNER: pick a colour\n");
  const auto plain = write_report("20261028-1101-web-b.md", "# Web team\n\n## Reply\nDone: the footer\n");
  // The third and fourth reports carry the same kind of NOT LANDED line. Only the fourth gets a
  // merge record below, so the record alone makes the difference between them.
  const auto landed = write_report("20261028-1102-web-c.md",
                                   "# Web team\n\n## Reply\nDone: merged later\n"
                                   "NOT LANDED (exit 12): run/web-9 (1 commit(s)) waits in /o/wt/9; busy\n");
  const auto waiting = write_report("20261028-1103-web-d.md",
                                    "# Web team\n\n## Reply\nDone: waits\n"
                                    "NOT LANDED (exit 12): run/web-10 (1 commit(s)) waits in /o/wt/10; busy\n");
  // The file holds one line, not a full record; for needs_you it is enough that it is there under
  // the branch's name, with the slash as an underscore.
  test::write_file(hq / "Log/.dispatch-state/merge-pending/run_web-10", "x\n");
  ASSERT_TRUE(reports::mark_task_closed(data, asks));
  ASSERT_TRUE(reports::mark_task_seen(data, plain));

  const std::vector<std::string> request{plain,
                                         asks,
                                         (hq / "Log/Reports/20261028-1102-web-c.md").string(),
                                         "Log/Reports/../x.md",
                                         waiting,
                                         plain};
  const auto out = task_summaries_in(places(), request);
  // Six were asked for: the path with the parent step is dropped without a placeholder, and the
  // repeated report is answered twice, so five come back and later indexes shift by one.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(core::json::write_compact(out[0]),
            R"({"report":"Log/Reports/20261028-1101-web-b.md","headline":"the footer","needs_you":false,"seen":true,"closed":false})");
  // Closed: nothing waits for him, whatever the reply asks.
  EXPECT_EQ(out[1].report, asks);
  EXPECT_TRUE(out[1].closed);
  EXPECT_FALSE(out[1].needs_you);
  // An absolute path comes back as its key; its record is gone, so it waits for nothing.
  EXPECT_EQ(out[2].report, landed);
  EXPECT_FALSE(out[2].needs_you);
  EXPECT_EQ(out[3].report, waiting);
  EXPECT_TRUE(out[3].needs_you);
  EXPECT_EQ(core::json::write_compact(out[4]), core::json::write_compact(out[0]));

  // Unclosed, a NEEDS OWNER item is enough.
  const auto open = write_report("20261028-1104-web-e.md", "# Web team\n\n## Reply\nDone: x\nNEEDS OWNER: run the deploy script\n");
  const auto one = task_summaries_in(places(), {open});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].needs_you);
}

TEST_F(TaskSummariesTest, OnlyTheFirstFortyAreLookedAt) {
  std::vector<std::string> request;
  for (int i = 0; i < 45; ++i) {
    char name[64];
    // Two digits keep the 45 names distinct, from 1100 to 1144.
    std::snprintf(name, sizeof name, "20261028-11%02d-web-r.md", i);
    request.push_back(write_report(name, "# Web team\n\n## Reply\nDone: r" + std::to_string(i) + "\n"));
  }
  request[0] = "nowhere.md";  // refused, and still counted
  const auto out = task_summaries_in(places(), request);
  // The limit counts requests, not results: indexes 0 to 39 are looked at, index 0 is refused, and
  // r1 to r39 remain.
  ASSERT_EQ(out.size(), 39u);
  EXPECT_EQ(out.front().headline, "r1");
  EXPECT_EQ(out.back().headline, "r39");
}

TEST_F(TaskSummariesTest, TaskLogSections) {
  const auto key = write_report("20261028-1100-web-a.md", "# Web team\n\n## Reply\nDone: it\n");
  const std::string name = "20261028-1100-web-a.md";
  auto only = read_task_log_in(hq, key);
  ASSERT_TRUE(only) << only.error();
  EXPECT_EQ(*only, "── " + name + " ──\n# Web team\n\n## Reply\nDone: it\n");

  test::write_file(hq / "Log/Reports" / (name + ".stderr"), "\n  \n\n");
  // A side log of nothing but blank space gets no section, not even a heading.
  EXPECT_EQ(*read_task_log_in(hq, key), *only);

  std::string long_log;
  // At 200 KiB the log is larger than the tail limit, so its start must be cut.
  for (int i = 0; long_log.size() < 200 * 1024; ++i) long_log += "stderr line " + std::to_string(i) + "\n";
  test::write_file(hq / "Log/Reports" / (name + ".stderr"), long_log);
  test::write_file(hq / "Log/Reports" / (name + ".codex.log"), "codex\n");
  auto all = read_task_log_in(hq, key);
  ASSERT_TRUE(all) << all.error();
  const std::string head = "── " + name + ".stderr ──\n";
  ASSERT_TRUE(all->starts_with(head));
  // Two line feeds are put between sections. The codex log's own line feed comes on top, hence
  // three before the report's heading.
  const std::size_t codex = all->find("\n\n── " + name + ".codex.log ──\ncodex\n\n\n── " + name + " ──\n");
  ASSERT_NE(codex, std::string::npos);
  // The search matches at the two separating line feeds, so the log's last line feed stays in this
  // part and the ends_with check below can hold.
  const std::string stderr_part = all->substr(head.size(), codex - head.size());
  EXPECT_LE(stderr_part.size(), kTaskLogTailBytes);
  EXPECT_TRUE(stderr_part.starts_with("stderr line "));
  EXPECT_TRUE(long_log.ends_with(stderr_part));

  EXPECT_EQ(read_task_log_in(hq, "Log/Reports/missing.md").error(), "that report isn't there");
}

}  // namespace
}  // namespace tamlix::runs
