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

// Only the payload is given: codex_log_refusals needs neither the timestamp nor the outer type
// that a real log line also has.
std::string line(Json payload) { return Json({{"payload", std::move(payload)}}).dump() + "\n"; }

}  // namespace

// Hex digits and dashes are accepted, but seven characters are too few: "abcdef01" passes and
// "abcdef0" doesn't. Log files are found by the id in their name, so something like "../../etc"
// must be turned down.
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
  // With the folders made below there are four days, and the 28th is the oldest, so this log must
  // not be found. The folder decides the day, not the date in the name: the same name is found
  // later under 29 November.
  write_file(sessions / "2026/11/28" / name, "");
  for (const char* day : {"2026/11/29", "2026/11/30", "2026/12/01"}) fs::create_directories(sessions / day);
  write_file(sessions / "2026/12/01" / ("rollout-x-" + kId + ".json"), "");
  EXPECT_EQ(codex_session_log_in(tmp.path(), kId), fs::path());

  write_file(sessions / "2026/11/29" / name, "");
  EXPECT_EQ(codex_session_log_in(tmp.path(), kId), sessions / "2026/11/29" / name);
  // An id that no file name holds and a home that doesn't exist both give an empty path, not an
  // exception.
  EXPECT_EQ(codex_session_log_in(tmp.path(), "abcdef01"), fs::path());
  EXPECT_EQ(codex_session_log_in(tmp / "missing", kId), fs::path());
}

TEST(CodexSessionLog, RefusalsCarryTheirCallsCommand) {
  const std::string denied = "touch: /hq/locked/a.txt: Operation not permitted";
  std::string log;
  // The refusal finds its command through call_id. The command is cmd followed by workdir, here
  // "touch /hq/locked/a.txt /hq"; without a workdir, as for c2, it is cmd alone.
  log += line({{"type", "function_call"},
               {"call_id", "c1"},
               {"arguments", Json({{"cmd", "touch /hq/locked/a.txt"}, {"workdir", "/hq"}}).dump()}});
  log += "not json\n";
  log += line({{"type", "function_call_output"}, {"call_id", "c1"}, {"output", Json({{"output", denied}}).dump()}});
  // The same path again is listed once.
  log += line({{"type", "function_call_output"}, {"call_id", "c1"}, {"output", denied}});
  log += line({{"type", "function_call"}, {"call_id", "c2"}, {"arguments", Json({{"cmd", "rm /srv/x"}}).dump()}});
  // An output may be a string, JSON within a string, or a list of parts; a part without text, like
  // the image, is passed over.
  log += line({{"type", "local_shell_call_output"},
               {"call_id", "c2"},
               {"output", Json::array({{{"text", "rm: /srv/x: Operation not permitted"}}, {{"type", "image"}}})}});
  // Brackets, braces and commas become spaces: the three characters between a and b leave three,
  // and the closing brace leaves nothing at the end.
  log += line({{"type", "custom_tool_call"}, {"call_id", "c3"}, {"input", "*** Add File: (a),{b}"}});
  log += line({{"type", "custom_tool_call_output"}, {"call_id", "c3"}, {"output", "/ro/b: Read-only file system"}});
  // No call has this id, so the refusal is kept with an empty command. The message after it isn't
  // a tool's output, so /ro/d is not listed.
  log += line({{"type", "custom_tool_call_output"}, {"call_id", "never"}, {"output", "/ro/c: Read-only file system"}});
  log += line({{"type", "message"}, {"output", "/ro/d: Read-only file system"}});

  const RefusedOperations want = {{"/hq/locked/a.txt", "touch /hq/locked/a.txt /hq"},
                                  {"/srv/x", "rm /srv/x"},
                                  {"/ro/b", "*** Add File:  a   b"},
                                  {"/ro/c", ""}};
  EXPECT_EQ(codex_log_refusals(log, "/hq"), want);
  EXPECT_TRUE(codex_log_refusals("", "/hq").empty());
}

// Lines of a session log as Codex 0.177 writes them (trimmed of the members
// not read): a turn whose `ls` ran, then a turn whose call, with the same
// call id, the pre-tool hook refused. Codex's stream shows nothing of the
// refused call; the log keeps the call and the hook's words.
TEST(CodexSessionLog, AHookRefusalIsReadWithItsOwnCommandAndTheHooksWords) {
  // Each record ends with a real newline, while a \n inside the raw strings stays an escape within
  // the JSON. Both calls use call_1, so an output belongs to the latest call before it: the
  // refusal gets cat, not ls.
  const std::string log =
      R"({"timestamp":"2027-01-01T17:41:30.582Z","type":"session_meta","payload":{"id":"0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b","cwd":"/hq"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call","id":"fc_1","name":"exec_command","arguments":"{\"cmd\": \"ls\"}","call_id":"call_1"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call_output","id":"fco_1","call_id":"call_1","output":"Chunk ID: 79f7c5\nWall time: 0.0000 seconds\nProcess exited with code 0\nOriginal token count: 0\nOutput:\nQUEUE.md\n"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call","id":"fc_2","name":"exec_command","arguments":"{\"cmd\": \"cat /data/brain-keys.json\"}","call_id":"call_1"}})"
      "\n"
      R"({"type":"token_usage_record","payload":{"thread_id":"0199a2b3-c4d5-7e6f-8a9b-0c1d2e3f4a5b"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call_output","id":"fco_2","call_id":"call_1","output":"Command blocked by PreToolUse hook: Tamlix keeps its own keys and his signed-in sessions away from every brain (a secret file of the app's). Nothing was read or sent; don't try another way."}})"
      "\n"
      // Words of the hook that are not its answer to a call are no refusal.
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Command blocked by PreToolUse hook: so I stopped."}]}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call_output","id":"fco_3","call_id":"call_3","output":"it said: Command blocked by PreToolUse hook: x"}})"
      "\n";

  TempDir tmp;
  write_file(tmp / ("sessions/2027/01/01/rollout-2027-01-01T17-41-30-" + kId + ".jsonl"), log);
  // The lookup is given only the id and finds the log under CODEX_HOME, so this must be set before
  // the call.
  ScopedEnv codex_home("CODEX_HOME", tmp.path().string());
  const std::vector<HookRefusal> refused = codex_session_hook_refusals(kId);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].call_id, "call_1");
  EXPECT_EQ(refused[0].command, "cat /data/brain-keys.json");
  // The reason is what follows "Command blocked by PreToolUse hook: ". The output must begin with
  // those words; fco_3, which only quotes them, doesn't count.
  EXPECT_EQ(refused[0].reason,
            "Tamlix keeps its own keys and his signed-in sessions away from every brain (a secret file of the app's). "
            "Nothing was read or sent; don't try another way.");
  // Another session, or a log that is not there, refuses nothing.
  EXPECT_TRUE(codex_session_hook_refusals("abcdef01").empty());
}
