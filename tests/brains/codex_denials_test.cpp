// Refused file operations read back from Codex's session logs.
#include "brains/codex_denials.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/test_support.hpp"

using namespace tamlix::brains;
using namespace tamlix::test;
using tamlix::core::json::Json;
namespace fs = std::filesystem;

namespace {

const std::string kId = "0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b";

std::string line(Json payload) { return Json({{"payload", std::move(payload)}}).dump() + "\n"; }

}  // namespace

TEST(CodexSessionLog, OnlyHexIdsAreLookedFor) {
  EXPECT_TRUE(is_codex_session_id(kId));
  EXPECT_TRUE(is_codex_session_id("abcdef01"));
  EXPECT_FALSE(is_codex_session_id("abcdef0"));
  EXPECT_FALSE(is_codex_session_id("abcdefg1"));
  EXPECT_FALSE(is_codex_session_id("../../etc"));
  EXPECT_TRUE(codex_session_log_denials("abcdef0", "/hq").empty());
}

TEST(CodexSessionLog, OnlyTheThreeNewestDaysAreSearched) {
  TempDir tmp;
  const fs::path sessions = tmp / "sessions";
  const std::string name = "rollout-2026-12-01T10-00-00-" + kId + ".jsonl";
  write_file(sessions / "2026/11/28" / name, "");
  for (const char* day : {"2026/11/29", "2026/11/30", "2026/12/01"}) fs::create_directories(sessions / day);
  write_file(sessions / "2026/12/01" / ("rollout-x-" + kId + ".json"), "");
  EXPECT_EQ(codex_session_log_in(tmp.path(), kId), fs::path());

  write_file(sessions / "2026/11/29" / name, "");
  EXPECT_EQ(codex_session_log_in(tmp.path(), kId), sessions / "2026/11/29" / name);
  EXPECT_EQ(codex_session_log_in(tmp.path(), "abcdef01"), fs::path());
  EXPECT_EQ(codex_session_log_in(tmp / "missing", kId), fs::path());
}

TEST(CodexSessionLog, RefusalsCarryTheirCallsCommand) {
  const std::string denied = "touch: /hq/locked/a.txt: Operation not permitted";
  std::string log;
  log += line({{"type", "function_call"},
               {"call_id", "c1"},
               {"arguments", Json({{"cmd", "touch /hq/locked/a.txt"}, {"workdir", "/hq"}}).dump()}});
  log += "not json\n";
  log += line({{"type", "function_call_output"}, {"call_id", "c1"}, {"output", Json({{"output", denied}}).dump()}});
  // The same path again is listed once.
  log += line({{"type", "function_call_output"}, {"call_id", "c1"}, {"output", denied}});
  log += line({{"type", "function_call"}, {"call_id", "c2"}, {"arguments", Json({{"cmd", "rm /srv/x"}}).dump()}});
  log += line({{"type", "local_shell_call_output"},
               {"call_id", "c2"},
               {"output", Json::array({{{"text", "rm: /srv/x: Operation not permitted"}}, {{"type", "image"}}})}});
  log += line({{"type", "custom_tool_call"}, {"call_id", "c3"}, {"input", "*** Add File: (a),{b}"}});
  log += line({{"type", "custom_tool_call_output"}, {"call_id", "c3"}, {"output", "/ro/b: Read-only file system"}});
  log += line({{"type", "custom_tool_call_output"}, {"call_id", "never"}, {"output", "/ro/c: Read-only file system"}});
  log += line({{"type", "message"}, {"output", "/ro/d: Read-only file system"}});

  const RefusedOperations want = {{"/hq/locked/a.txt", "touch /hq/locked/a.txt /hq"},
                                  {"/srv/x", "rm /srv/x"},
                                  {"/ro/b", "*** Add File:  a   b"},
                                  {"/ro/c", ""}};
  EXPECT_EQ(codex_log_refusals(log, "/hq"), want);
  EXPECT_TRUE(codex_log_refusals("", "/hq").empty());
}
