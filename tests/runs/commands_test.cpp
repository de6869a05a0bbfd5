/*
 * Runs the task commands through the command table and checks the text or bytes the page would
 * receive. The fixture registers the commands in its own table, and its call helper finds one by
 * name, runs its body and records which of the three responder callbacks fired and with what. The
 * tests read reports, previews and marks back along that path.
 */
#include "runs/commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/command_table.hpp"
#include "runs/task_fixture.hpp"

namespace tamlix::runs {
namespace {

class TaskCommandsTest : public testing_support::TaskHome {
 protected:
  void SetUp() override {
    // Overriding SetUp hides the base version, so it has to be called by name.
    TaskHome::SetUp();
    register_runs_commands(table);
  }

  // An empty kind means that no callback fired.
  struct Answer {
    std::string kind;  // "json", "bytes" or "error"
    std::string body;
  };

  // Runs the command as the bridge does and gives what the page would receive.
  Answer call(const std::string& name, core::json::Json args) {
    Answer answer;
    core::Call c;
    c.name = name;
    c.args = std::move(args);
    c.responder = core::Responder([&](std::string json) { answer = {"json", std::move(json)}; },
                                  [&](std::string sentence) { answer = {"error", std::move(sentence)}; },
                                  [&](std::string bytes) { answer = {"bytes", std::move(bytes)}; });
    const core::RegisteredCommand* command = table.find(name);
    EXPECT_NE(command, nullptr) << name;
    // gtest's ASSERT macros need a function returning void, so this one checks with EXPECT and
    // leaves by hand before a null command is used.
    if (command == nullptr) return answer;
    EXPECT_EQ(command->runs, core::Runs::pool) << name;
    c.responder.answer(command->body(c));
    return answer;
  }

  core::CommandTable table;
};

TEST_F(TaskCommandsTest, EveryCommandAnswersThroughTheTable) {
  EXPECT_TRUE(table.duplicates().empty());
  const auto key = write_report("20261028-1100-web-a.md", "# Web team\n\n## Reply\nDone: it\n");

  Answer task = call("read_task", {{"report", key}});
  ASSERT_EQ(task.kind, "json") << task.body;
  // Just the start is compared, as the path that follows depends on the test's home folder.
  EXPECT_TRUE(task.body.starts_with(R"({"report":"Log/Reports/20261028-1100-web-a.md","path":")")) << task.body;

  Answer rail = call("task_summaries", {{"reports", core::json::Json::array({key})}});
  EXPECT_EQ(rail.kind, "json");
  EXPECT_EQ(rail.body,
            R"([{"report":"Log/Reports/20261028-1100-web-a.md","headline":"it","needs_you":false,"seen":false,"closed":false}])");

  Answer log = call("read_task_log", {{"report", key}});
  EXPECT_EQ(log.kind, "json");
  EXPECT_EQ(log.body, "\"── 20261028-1100-web-a.md ──\\n# Web team\\n\\n## Reply\\nDone: it\\n\"");

  EXPECT_EQ(call("task_keep", {{"report", key}}).body, "this run has nothing waiting to merge");
  EXPECT_EQ(call("task_cut", {{"report", "Log/Reports/../a.md"}}).body, "that is not one of HQ's reports");
  EXPECT_EQ(call("read_task", core::json::Json::object()).kind, "error");
}

TEST_F(TaskCommandsTest, VideoBytesReachThePageRaw) {
  // The length is given because the first byte is zero, which would otherwise end the text at
  // once. The same 8 comes back below as the tile's size.
  const std::string bytes("\x00\x01video\xff", 8);
  test::write_file(home / "vid/a.webm", bytes);
  Answer raw = call("result_preview_bytes", {{"path", "~/vid/a.webm"}});
  EXPECT_EQ(raw.kind, "bytes");
  EXPECT_EQ(raw.body, bytes);

  // This test writes no a.txt, so the refusal comes from the kind of file, before a missing file
  // could be reported.
  Answer refused = call("result_preview_bytes", {{"path", "~/vid/a.txt"}});
  EXPECT_EQ(refused.kind, "error");
  EXPECT_EQ(refused.body, "not a video");

  Answer tile = call("result_preview", {{"path", (home / "vid/a.webm").string()}});
  EXPECT_EQ(tile.kind, "json");
  EXPECT_EQ(tile.body, R"({"kind":"video","data_url":null,"title":null,"bytes":8})");
}

TEST_F(TaskCommandsTest, TheMarkCommandsAnswerThroughTheTable) {
  const auto key = write_report("20261028-1100-web-a.md", "# Web team\n\n## Reply\nDone: it\n");
  EXPECT_EQ(call("read_task_closed", core::json::Json::object()).body, "[]");
  Answer seen = call("task_mark_seen", {{"report", key}});
  EXPECT_EQ(seen.kind, "json");
  // A mark has no value to give back, so success is JSON null.
  EXPECT_EQ(seen.body, "null");
  EXPECT_EQ(call("task_close", {{"report", key}}).body, "null");
  EXPECT_EQ(call("read_task_seen", core::json::Json::object()).body, "[\"" + key + "\"]");
  EXPECT_EQ(call("read_task_closed", core::json::Json::object()).body, "[\"" + key + "\"]");
  Answer refused = call("task_close", {{"report", "a.md"}});
  EXPECT_EQ(refused.kind, "error");
  EXPECT_EQ(refused.body, "that is not one of HQ's reports");
  EXPECT_EQ(call("task_mark_seen", core::json::Json::object()).kind, "error") << "no report argument";
}

}  // namespace
}  // namespace tamlix::runs
