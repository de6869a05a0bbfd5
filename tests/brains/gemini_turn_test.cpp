// The Antigravity turn run as the real program against a stand-in `agy`
// that speaks its stream-json events.
#include "brains/gemini_turn.hpp"

#include <gtest/gtest.h>

#include "brains/gemini_mcp.hpp"
#include "core/files.hpp"
#include "brains/stream_lines.hpp"
#include "core/json.hpp"
#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::brains;
using namespace tamlix::test;
using tamlix::core::json::Json;
namespace fs = std::filesystem;

namespace {

const std::string kFakeAgy = (fs::path(::tamlix::test::source_dir()) / "tests/fixtures/fake-agy/agy").string();
const std::string kSignIn =
    "Not logged in · Google's Antigravity CLI isn't signed in. Sign in under Settings → Brains (Google's page opens; "
    "paste its code in Tamlix), then ask again.";

class GeminiTurn : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path log = tmp.path() / "agy-log.json";
  Env env;

  void SetUp() override {
    fs::create_directories(home);
    env = clean_env(tmp.path());
    env["HOME"] = home.string();
    env["FAKE_AGY_LOG"] = log.string();
  }

  // The scenario goes into a copy of the environment, so it does not stick to the fixture. Extra
  // arguments follow the fixed ones, and the user's message arrives on standard input.
  ChildResult turn(const std::string& scenario, std::vector<std::string> extra = {}) {
    Env with = env;
    with["FAKE_AGY_SCENARIO"] = scenario;
    std::vector<std::string> args = {"--brain-adapter", "gemini", "--cwd", tmp.path().string(), "--bin", kFakeAgy};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tamlix(args, with, "What's new?");
  }
  Json logged() const { return Json::parse(read_all(log)); }

  // Exactly one result line, last, after the init line first.
  static Json result_of(const std::vector<Json>& lines) {
    EXPECT_GE(lines.size(), 2U);
    EXPECT_EQ(lines.front()["subtype"], "init");
    int results = 0;
    // Each comparison adds 1 or 0, so a second result line fails the test wherever it appears,
    // even though only the last line is returned.
    for (const Json& l : lines) results += l["type"] == "result";
    EXPECT_EQ(results, 1);
    return lines.back();
  }
};

}  // namespace

TEST_F(GeminiTurn, EndsWithOneResultLineInEveryWay) {
  struct Case {
    std::string scenario;
    int status;
    std::string result;
    std::optional<std::string> api_status;
  };
  // The adapter exits with 0 or 1 and does not pass on agy's own code: an exit of 2 shows up only
  // in the text. Leaving with 0 but without any result still counts as a failure.
  const Case cases[] = {
      {"response-only", 0, "Done.", std::nullopt},
      {"result-error", 1, "antigravity: agy's turn ended CANCELLED", std::nullopt},
      {"exit-2", 1, "antigravity: stopped (exit 2) E", std::nullopt},
      {"sign-in", 1, kSignIn, "401"},
      {"signed-out-result", 1, kSignIn, "401"},
      {"silent-exit", 1, "antigravity: stopped (exit 0)", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const ChildResult run = turn(c.scenario);
    // Measured once the turn has returned, so this reports one that lingers after agy is finished
    // but cannot cut short one that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.scenario;
    EXPECT_EQ(run.status, c.status) << c.scenario << run.err;
    const Json result = result_of(lines_of(run.out));
    EXPECT_EQ(result["result"], c.result) << c.scenario;
    EXPECT_EQ(result["is_error"], c.status != 0) << c.scenario;
    // A missing field becomes nullopt, so the rows also prove that ordinary failures carry no
    // status at all.
    EXPECT_EQ(result.contains("api_error_status") ? std::optional<std::string>(result["api_error_status"]) : std::nullopt,
              c.api_status)
        << c.scenario;
  }
}

TEST_F(GeminiTurn, EventsBecomeStreamLines) {
  const ChildResult run = turn("success", {"--model", "gemini-3"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = lines_of(run.out);
  // A tool call's id joins the conversation and a number, as in "agy_conv-1_4", and its result
  // must repeat that id for the two to be paired. The whole line is compared, so field order
  // counts too.
  const std::vector<std::string> expected = {
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"agy_conv-1_4","name":"Bash","input":{"command":"touch /etc/hosts"}}]},"session_id":"conv-1"})",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"agy_conv-1_4","is_error":false,"content":"touch: /etc/hosts: Operation not permitted"}]},"session_id":"conv-1"})",
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"agy_conv-1_5","name":"Read","input":{"file_path":"/a.txt"}}]},"session_id":"conv-1"})",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"agy_conv-1_5","is_error":true,"content":"no such file"}]},"session_id":"conv-1"})",
  };
  std::vector<std::string> tools;
  std::string text;
  for (const Json& l : lines) {
    if (l["type"] == "assistant" || l["type"] == "user") tools.push_back(l.dump());
    // The streamed pieces are joined in order and must equal the final result text, which catches
    // pieces that are lost or sent twice.
    if (l["type"] == "stream_event") text += l["event"]["delta"]["text"].get<std::string>();
  }
  EXPECT_EQ(tools, expected);
  EXPECT_EQ(text, "Hello\n\nWorld");
  EXPECT_EQ(lines.front()["model"], "gemini-3");
  const Json result = result_of(lines);
  EXPECT_EQ(result["result"], "Hello\n\nWorld");
  EXPECT_EQ(result["session_id"], "conv-1");
  // The touch command reported no error, yet its output says the operation was not permitted. The
  // denial therefore has to come from that text, and it is listed as a Write to the refused path
  // with the command beside it.
  EXPECT_EQ(result["permission_denials"].dump(),
            R"([{"tool_name":"Write","tool_input":{"file_path":"/etc/hosts","command":"touch /etc/hosts"}}])");
}

TEST_F(GeminiTurn, CommandLineAndMessage) {
  write_file(tmp.path() / "system.txt", "Be brief.");
  // The empty model is deliberate: it must show as empty in the init line and add no --model to
  // agy's arguments.
  const ChildResult run = turn("response-only", {"--sandbox", "1", "--add-dir", "/usr", "--add-dir", "/etc", "--model",
                                                 "", "--system", (tmp.path() / "system.txt").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines_of(run.out).front()["model"], "");
  const Json seen = logged();
  // The "1" after --sandbox turns into a bare flag, and repeated --add-dir folders keep their
  // order.
  EXPECT_EQ(seen["args"].dump(),
            R"(["--input-format","stream-json","--output-format","stream-json","--disable-slash-commands",)"
            R"("--sandbox","--dangerously-skip-permissions","--add-dir","/usr","--add-dir","/etc"])");
  // A process sees its folder with links resolved, so the temporary path is resolved as well
  // before comparing.
  EXPECT_EQ(fs::path(seen["cwd"].get<std::string>()), fs::canonical(tmp.path()));
  EXPECT_EQ(seen["message"]["event"], "user");
  const std::string prompt = seen["message"]["message"]["content"];
  EXPECT_TRUE(prompt.starts_with("On this brain (Google's Antigravity) the Tamlix browser tools are not connected"));
  // The system text comes before the message, with a divider between them, so the user's own words
  // end the prompt.
  EXPECT_TRUE(prompt.ends_with("Be brief.\n\n---\n\nHis message:\n\nWhat's new?")) << prompt;
  // The folder of the chosen program goes first on PATH, ahead of what was there. With no --config
  // given, the guard variable is not handed on.
  EXPECT_TRUE(seen["env"]["PATH"].get<std::string>().starts_with(fs::path(kFakeAgy).parent_path().string() + ":"));
  EXPECT_TRUE(seen["env"]["TAMLIX_GUARD_CONFIG"].is_null());
}

TEST_F(GeminiTurn, AProgramThatCannotStart) {
  const std::string missing = (tmp.path() / "no-agy").string();
  // Even when nothing could be started, the caller still gets an init line and one result line, so
  // it needs no separate path for this failure.
  const ChildResult run =
      run_tamlix({"--brain-adapter", "gemini", "--cwd", tmp.path().string(), "--bin", missing}, env);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(result_of(lines_of(run.out))["result"],
            "couldn't start Google's Antigravity CLI (" + missing + "): " + tamlix::core::os_error_text(ENOENT));
}

TEST_F(GeminiTurn, TheGuardIsPutInPlaceOrTheTurnDoesNotRun) {
  const fs::path data = tmp.path() / "data";
  const fs::path run_folder = tmp.path() / "run";
  fs::create_directories(data);
  const fs::path gate = tmp.path() / "browser-mcp.json";
  write_file(gate, R"({"mcpServers":{"tamlix_browser":{"url":"http://127.0.0.1:5000/mcp","headers":{"Authorization":"Bearer tok"}}}})");
  const ChildResult guarded = turn("response-only", {"--config", data.string(), "--run", run_folder.string(),
                                                     "--gate", gate.string()});
  ASSERT_EQ(guarded.status, 0) << guarded.err;
  const Json seen = logged();
  // These variables are how the hook and the bridge, which run as programs of their own, learn
  // about this turn.
  EXPECT_EQ(seen["env"]["TAMLIX_GUARD_CONFIG"], data.string());
  EXPECT_EQ(seen["env"]["TAMLIX_GUARD_RUN"], run_folder.string());
  EXPECT_EQ(seen["env"]["TAMLIX_AGY_BROWSER"], gate.string());
  EXPECT_TRUE(fs::exists(home / ".gemini/config/hooks.json"));
  // With a gate file the prompt explains how to call the browser tools, in place of the note that
  // they are not connected.
  EXPECT_TRUE(seen["message"]["message"]["content"].get<std::string>().find("call_mcp_tool") != std::string::npos);

  // A hook file that cannot be written: nothing runs unguarded.
  fs::remove_all(home / ".gemini");
  // A plain file where a folder is needed blocks the hook file whatever rights the test runs with,
  // which removing write permission would not do for root.
  write_file(home / ".gemini", "a file, not a folder");
  // The first turn left a log behind; unless it is removed, the check that agy never ran would
  // find the old one.
  fs::remove(log);
  const ChildResult refused = turn("response-only", {"--config", data.string()});
  EXPECT_EQ(refused.status, 1);
  const Json result = result_of(lines_of(refused.out));
  EXPECT_TRUE(result["result"].get<std::string>().starts_with("Tamlix couldn't put its guard")) << result;
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(refused.err.starts_with("TAMLIX_DEBUG agy: Tamlix's hook is not in ~/.gemini/config/hooks.json"));
}

TEST(GeminiBrowserEntry, KeepsOtherServersAndLeavesOddFilesAlone) {
  TempDir tmp;
  const fs::path file = gemini_mcp_config_path(tmp.path());
  const fs::path exe = "/opt/tamlix/bin/tamlix";
  const std::string entry = R"({"command":"/opt/tamlix/bin/tamlix","args":["--brain-adapter","agy-mcp"]})";

  // There is no configuration file yet, so this call has to create it with just the one entry.
  EXPECT_TRUE(put_gemini_browser_entry(tmp.path(), exe));
  EXPECT_EQ(Json::parse(read_all(file)).dump(), R"({"mcpServers":{"tamlix_browser":)" + entry + "}}");

  // The old entry sits between two others to show that it is replaced in place: neighbours,
  // unrelated keys and their order all stay.
  write_file(file, R"({"z":1,"mcpServers":{"b":{"command":"b"},"tamlix_browser":{"command":"old"},"a":{}}})");
  EXPECT_TRUE(put_gemini_browser_entry(tmp.path(), exe));
  const std::string kept = read_all(file);
  EXPECT_EQ(Json::parse(kept).dump(),
            R"({"z":1,"mcpServers":{"b":{"command":"b"},"tamlix_browser":)" + entry + R"(,"a":{}}})");
  EXPECT_TRUE(kept.ends_with("}\n"));
  // The content parses the same but the bytes differ. A rewrite would drop the extra space, so
  // finding it afterwards proves that an up-to-date file is not written again.
  write_file(file, kept.substr(0, kept.size() - 1) + " \n");  // same entry, other spacing
  const std::string same = read_all(file);
  EXPECT_TRUE(put_gemini_browser_entry(tmp.path(), exe));
  EXPECT_EQ(read_all(file), same);

  // Text that is no JSON, a root that is no object and a server list that is no object each give
  // false. The file must keep its bytes, because replacing it would lose what the user had there.
  for (const std::string odd : {"not json", "[1]", R"({"mcpServers":[]})"}) {
    write_file(file, odd);
    EXPECT_FALSE(put_gemini_browser_entry(tmp.path(), exe)) << odd;
    EXPECT_EQ(read_all(file), odd);
  }
}

// Phrases are found inside longer text and in any letter case, while a plain exit message is not
// mistaken for a sign-in problem.
TEST(GeminiSignedOut, Phrases) {
  EXPECT_TRUE(is_gemini_signed_out("Error: AUTHENTICATION REQUIRED"));
  EXPECT_TRUE(is_gemini_signed_out("please sign in first"));
  EXPECT_TRUE(is_gemini_signed_out("You are not logged into Antigravity"));
  EXPECT_FALSE(is_gemini_signed_out("stopped (exit 2)"));
}
