// The demo brain's hand-off, run as the real program in the demo copy: its
// stream lines and the detached team run it leaves behind.
#include <gtest/gtest.h>

#include <signal.h>

#include "core/json_source.hpp"
#include "core/text.hpp"
#include "demo/demo_hq.hpp"
#include "demo/demo_script.hpp"
#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::demo;
using namespace tamlix::test;
namespace fs = std::filesystem;
using core::json::Json;

// Runs the demo adapter on a request that follows a context block, reads its JSON lines, and takes
// the pid of the detached team from the tool result. With that pid it waits for the files the team
// leaves in the HQ, then ends the team, which would otherwise outlive the test.
TEST(DemoBrain, TheSampleRequestIsHandedToTheTeam) {
  TempDir tmp;
  Env env = clean_env(tmp.path());
  env["TAMLIX_INSTANCE"] = "demo";
  const std::int64_t t = core::unix_now_secs();
  auto hq = lay_out_demo_hq(env["HOME"], t, 0);
  ASSERT_TRUE(hq) << hq.error();
  const auto run = run_tamlix({"--brain-adapter", "demo", "--cwd", hq->string()}, env,
                              "<tamlix-turn-context>status</tamlix-turn-context>\nPlease make the Wedding Flyer.");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<Json> lines;
  for (auto line : core::split_lines(run.out))
    if (!line.empty()) lines.push_back(Json::parse(line));
  ASSERT_GE(lines.size(), 5u);
  // These point into lines, which must not grow after this. If several lines share a type, the
  // last one is kept.
  const Json* use = nullptr;
  const Json* result = nullptr;
  for (const auto& l : lines) {
    if (l["type"] == "assistant") use = &l;
    if (l["type"] == "user") result = &l;
  }
  ASSERT_NE(use, nullptr) << run.out;
  ASSERT_NE(result, nullptr) << run.out;
  const Json& call = (*use)["message"]["content"][0];
  EXPECT_EQ(call["name"], "Bash");
  EXPECT_EQ(call["id"], script::kToolUseId);
  EXPECT_TRUE(call["input"]["command"].get<std::string>().starts_with(".viviro/scripts/project.sh juniper-flowers \""));
  const Json& answer = (*result)["message"]["content"][0];
  EXPECT_EQ(answer["is_error"], false);
  const std::string text = answer["content"];
  ASSERT_TRUE(text.starts_with("DISPATCHED (detached): pid ")) << text;
  // The opening text checked above is 27 characters long, and stoi stops at the space after the
  // digits.
  const int pid = std::stoi(text.substr(27));
  EXPECT_NE(text.find(" | Juniper Flowers agent | report lands in Log/Reports/"), std::string::npos) << text;
  EXPECT_EQ(lines.back()["type"], "result");
  EXPECT_NE(lines.back()["result"].get<std::string>().find("juniper flowers agent"), std::string::npos);

  // The team runs on by itself: its request record, then its live session on the board.
  const fs::path record = *hq / "Log/.dispatch" / fmt::format("req-{}.txt", pid);
  // Kept outside the check so that the last board read can be printed on failure.
  std::string board;
  const bool live = eventually([&] {
    board = read_all(*hq / "STATUS.json");
    // The pid is matched with its quotes so that it isn't found inside a longer number.
    return fs::exists(record) && board.find(fmt::format("\"{}\"", pid)) != std::string::npos;
  }, std::chrono::seconds(20));
  EXPECT_TRUE(live) << board;
  if (live) {
    EXPECT_NE(read_all(record).find(std::string(script::kRequest)), std::string::npos);
  }
  ::kill(pid, SIGTERM);  // no need to sit through its twenty seconds
  // Signal 0 delivers nothing and just tests that the process exists. The team is detached, not
  // the test's own child, so it cannot be waited for.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(10)))
      << "the team run " << pid << " did not end";
}
