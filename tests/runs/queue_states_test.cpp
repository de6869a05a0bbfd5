#include "runs/queue_states.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <memory>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/spawn.hpp"
#include "runs/commands.hpp"
#include "support/kit_board.hpp"
#include "support/saved_hq.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// The Queue page's read of an HQ whose board the kit's own writer keeps.
class QueueStates : public testing::Test {
 protected:
  void SetUp() override {
    test::copy_kit_scripts(scripts);
    register_runs_commands(table);
  }
  void status_sh(std::vector<std::string> args) {
    auto ran = test::run_status_sh(hq, scripts, args);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(ran->success) << ran->stderr;
  }
  // The rows as the page receives them, by their words.
  std::map<std::string, Json> read_queue() {
    std::map<std::string, Json> rows;
    auto body = test::call_command(table, "read_queue", Json{{"hqRoot", hq.string()}, {"limit", 0}});
    EXPECT_TRUE(body) << body.error();
    auto parsed = body ? core::json::parse_text(*body) : core::Result<Json>(core::fail("no answer"));
    EXPECT_TRUE(parsed) << (body ? *body : body.error());
    if (parsed)
      for (const Json& row : *parsed) rows[row.at("text").get<std::string>()] = row;
    return rows;
  }

  // The page's read names the HQ of the settings.
  test::SavedHq home;
  fs::path hq = home.hq;
  fs::path scripts = hq / ".viviro" / "scripts";
  core::CommandTable table;
};

TEST_F(QueueStates, ADispatchedRowShowsTheLiveRunWorkingItOrTheReportThatLandedForIt) {
  const auto row = [](std::string_view text, std::string_view status, std::string_view added) {
    return fmt::format("- [ ] {}  <!-- status:{} added:{} kind:request team:Web -->\n", text, status, added);
  };
  const std::string now = core::utc_stamp(core::unix_now_secs() - 60);
  test::write_file(hq / "QUEUE.md",
                   row("build the landing page", "dispatched", now) + row("fix the header", "dispatched", now) +
                       row("write the weekly digest", "dispatched", now) + row("tidy the footer", "queued", now) +
                       row("rename the billing endpoints", "dispatched", "2099-01-01T00:00:00Z"));
  // A run works the first row, under the longer words the dispatch gave it.
  auto child = std::make_unique<test::WaitingChild>("/usr/bin/cat", std::vector<std::string>{},
                                                     std::vector<std::string>{});
  const std::string pid = std::to_string(child->pid());
  status_sh({"team-start", "Web", "Build the landing page: hero, pricing and the sign-up form", "-", pid,
             "dir=" + hq.string()});
  status_sh({"heartbeat", "Web", pid, "3"});
  // The second row's report has landed; the last row's report is older than the row.
  test::WaitingChild other("/usr/bin/cat", std::vector<std::string>{}, std::vector<std::string>{});
  const std::string other_pid = std::to_string(other.pid());
  for (std::string_view task : {"fix the header", "rename the billing endpoints"}) {
    status_sh({"team-start", "Web", std::string(task), "-", other_pid, "dir=" + hq.string()});
    status_sh({"team-end", "Web", std::string(task), "-", fmt::format("Log/Reports/{}.md", task.substr(0, 3)), other_pid});
  }

  std::map<std::string, Json> rows = read_queue();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows["build the landing page"].value("run", ""), "working");
  EXPECT_FALSE(rows["build the landing page"].contains("landed_report"));
  EXPECT_EQ(rows["fix the header"].value("landed_report", ""), "Log/Reports/fix.md");
  EXPECT_FALSE(rows["fix the header"].contains("run")) << "a row with a landed report gets no run";
  for (const char* none : {"write the weekly digest", "tidy the footer", "rename the billing endpoints"}) {
    SCOPED_TRACE(none);
    EXPECT_FALSE(rows[none].contains("run"));
    EXPECT_FALSE(rows[none].contains("landed_report"));
    EXPECT_FALSE(rows[none].contains("waiting"));
  }
  // Every row has its plain title for the page.
  for (const auto& [text, row] : rows) EXPECT_FALSE(row.value("title", "").empty()) << text;

  // The run ends without a report: checked on while the board still holds
  // it, no longer worked on once the board lets it go.
  child.reset();
  EXPECT_EQ(read_queue()["build the landing page"].value("run", ""), "checking");
  status_sh({"prune"});
  const Json ended = read_queue()["build the landing page"];
  EXPECT_FALSE(ended.contains("run")) << ended.dump();
}

}  // namespace
}  // namespace tamlix::runs
