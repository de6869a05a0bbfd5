// Antigravity's pre-tool hook: its calls in the guards' shape, checked in
// order, answered with one decision line.
#include "brains/gemini_hook.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "guards/secret_guard.hpp"
#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::brains;
using namespace tamlix::test;
using tamlix::core::json::Json;
namespace fs = std::filesystem;
namespace guards = tamlix::guards;

namespace {

// Builds tool calls as JSON and checks the decision the hook gives, first by calling the decision
// function and finally by running the program with the same kind of input on standard input. The
// fixture gives every test its own temporary home holding the app's data folder, which the guards
// protect. A call is answered either with a bare "ask" or with "deny" and a reason. Whether the
// guards are configured depends on the data folder being handed over, so the same call can be
// tried both ways.
class GeminiHook : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  // This folder must stay under home at exactly this place, because the tests also name it as
  // "~/.local/share/com.tamlix.app". The tilde form and the absolute form have to meet in the same
  // folder for the denials to hold.
  fs::path data = home / ".local/share/com.tamlix.app";

  void SetUp() override { fs::create_directories(data); }

  // For "run_command" with a CommandLine of "ls" this yields
  // {"toolCall":{"name":"run_command","args":{"CommandLine":"ls"}}}.
  std::string call(const std::string& name, const Json& args) const {
    return Json{{"toolCall", {{"name", name}, {"args", args}}}}.dump();
  }
  // Passing the data folder is what configures the guards; without it only the live guard is left.
  // The home folder is given in both cases, since a configured hook without one refuses
  // everything, which has its own test below. The empty second field of HookInput means that
  // reading the input met no problem.
  std::string decide(const std::string& input, bool configured, std::optional<std::string> run = std::nullopt) const {
    GeminiHookPlaces places{configured ? std::optional<std::string>(data.string()) : std::nullopt, std::move(run),
                         home.string()};
    return gemini_hook_decision_for(guards::HookInput{input, std::nullopt}, places);
  }
};

// Uses the guards' own answer builder, so comparing against it checks which reason was chosen, not
// how the line is spelled.
std::string deny(std::string_view reason) { return guards::agy_hook_answer("deny", reason); }
// Spelled out by hand, so an allowed call is held to these exact bytes.
const std::string ask = R"({"decision":"ask"})";

}  // namespace

TEST_F(GeminiHook, DecisionsInOrder) {
  const std::string keys = (data / "brain-keys.json").string();
  const std::string app_file = "~/.local/share/com.tamlix.app/settings.json";
  struct Case {
    std::string input;
    bool configured;
    bool denied;
    std::string reason;  // checked when not empty
  };
  // Rows come in pairs where configuration matters: viewing the key file is denied with it and
  // passes without it, while writing to the app's settings is denied either way. The rows with a
  // repeated key are raw text because a Json object keeps one value per name, so call() could not
  // build them.
  const Case cases[] = {
      // The live guard holds even without the guard configuration.
      {call("write_to_file", {{"TargetFile", app_file}}), false, true, ""},
      {call("run_command", {{"CommandLine", "echo x > " + app_file}}), false, true, ""},
      {call("run_command", {{"CommandLine", "ls"}}), false, false, ""},
      // TargetFile is checked before AbsolutePath; a path that is no text is passed over.
      {call("replace_file_content", {{"AbsolutePath", "/tmp/x"}, {"TargetFile", app_file}}), false, true, ""},
      {call("edit_file", {{"TargetFile", 3}, {"path", app_file}}), false, true, ""},
      {call("edit_file", {{"TargetFile", "/tmp/x"}, {"path", app_file}}), false, false, ""},
      // Protected files, by any tool, once the guards are configured.
      {call("view_file", {{"AbsolutePath", keys}}), true, true, std::string(guards::secret_message)},
      {call("view_file", {{"AbsolutePath", keys}}), false, false, ""},
      {call("run_command", {{"CommandLine", "cat " + keys}}), true, true, std::string(guards::secret_message)},
      {call("some_new_tool", {{"Deep", {{"List", {keys}}}}}), true, true, std::string(guards::secret_message)},
      {call("call_mcp_tool", {{"ServerName", "fs"}, {"Arguments", {{"path", keys}}}}), true, true,
       std::string(guards::secret_message)},
      {call("call_mcp_tool", {{"ServerName", "fs"}}), true, false, ""},
      {call("run_command", {{"CommandLine", "ls /tmp"}}), true, false, ""},
      {R"({"toolCall":{"args":{"CommandLine":"ls"}}})", true, false, ""},
      {"[1,2]", true, false, ""},
      // What cannot be read is refused, guards configured or not.
      {"not json", true, true, std::string(guards::secret_message)},
      // A key named twice: judged on one value, the call could run on the other.
      {R"({"toolCall":{"name":"run_command","args":{"CommandLine":"cat )" + keys + R"(","CommandLine":"ls"}}})",
       true, true, std::string(guards::secret_message)},
      {R"({"toolCall":{"name":"write_to_file","args":{"TargetFile":")" + app_file +
           R"("}},"toolCall":{"name":"run_command","args":{"CommandLine":"ls"}}})",
       false, true, ""},
      {"not json", false, true, ""},
      {"", false, true, ""},
  };
  for (const Case& c : cases) {
    const std::string answer = decide(c.input, c.configured);
    const Json parsed = Json::parse(answer);
    EXPECT_EQ(parsed["decision"], c.denied ? "deny" : "ask") << c.input << " " << c.configured;
    // An allowed call must match the whole line, which also rules out a stray reason field. A
    // denied one must at least say why.
    if (!c.denied) {
      EXPECT_EQ(answer, ask) << c.input;
    } else {
      EXPECT_FALSE(parsed["reason"].get<std::string>().empty()) << c.input;
    }
    // Rows with no reason given only require a denial, so the live guard's wording can change
    // without touching this table.
    if (!c.reason.empty()) {
      EXPECT_EQ(answer, deny(c.reason)) << c.input;
    }
  }
}

TEST_F(GeminiHook, ConfiguredWithoutAHomeFolderRefuses) {
  // The call is a harmless "ls", so the denial can only come from the absent home folder.
  GeminiHookPlaces places{data.string(), std::nullopt, std::nullopt};
  EXPECT_EQ(gemini_hook_decision_for({call("run_command", {{"CommandLine", "ls"}}), std::nullopt}, places),
            deny(guards::secret_hook_no_home));
}

TEST_F(GeminiHook, OversizedInputIsRefused) {
  // The guards are not configured and the call is harmless, so the read problem passed beside the
  // input must be enough to refuse it.
  GeminiHookPlaces places{std::nullopt, std::nullopt, home.string()};
  const std::string answer =
      gemini_hook_decision_for({call("run_command", {{"CommandLine", "ls"}}), "it is larger than 4 MiB"}, places);
  EXPECT_EQ(Json::parse(answer)["decision"], "deny");
}

TEST_F(GeminiHook, TheProgramAnswersOneLine) {
  Env env = clean_env(tmp.path());
  env["HOME"] = home.string();
  env["TAMLIX_GUARD_CONFIG"] = "";
  struct Case {
    std::string input;
    std::optional<std::string> config;
    std::string line;
  };
  // The last row is valid JSON after 5,242,880 leading spaces, so its size alone gets it refused:
  // the limit is 4 MiB, or 4,194,304 bytes.
  const Case cases[] = {
      {call("run_command", {{"CommandLine", "ls"}}), std::nullopt, ask},
      {call("view_file", {{"AbsolutePath", (data / "brain-keys.json").string()}}), data.string(),
       deny(guards::secret_message)},
      {std::string(5 * 1024 * 1024, ' ') + "{}", data.string(), deny(guards::secret_message)},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row keeps one row's guard configuration from reaching the next.
    Env with = env;
    if (c.config) with["TAMLIX_GUARD_CONFIG"] = *c.config;
    // The trailing "extra" argument must not disturb the mode. A denial also exits with 0 and
    // leaves standard error empty, because the decision travels only in the printed line.
    const ChildResult run = run_tamlix({"--brain-adapter", "agy-hook", "extra"}, with, c.input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.line + "\n");
    EXPECT_EQ(run.err, "");
  }
}
