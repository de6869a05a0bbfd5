// The hook modes as an agent's hook meets them: the real program, a tool call
// on standard input, the answer on standard output, status 0.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "guards/gate_server.hpp"
#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::test;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Both fields stay empty when the hook lets the call through.
struct Answer {
  std::string decision;  // "" for allow (no output)
  std::string reason;
};

// Checks the form of an answer as well as reading it, so each test using guard or secret also
// covers the exit status, the empty error output and the JSON layout. Silence is the form of an
// allow.
Answer parse_answer(const ChildResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (r.out.empty()) return {};
  EXPECT_TRUE(r.out.ends_with("}\n")) << r.out;
  // The first newline must be the last character.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line only";
  const Json j = Json::parse(r.out);
  const Json& inner = j.at("hookSpecificOutput");
  EXPECT_EQ(inner.at("hookEventName"), "PreToolUse");
  EXPECT_EQ(j.size(), 1u);
  return {inner.at("permissionDecision").get<std::string>(), inner.at("permissionDecisionReason").get<std::string>()};
}

// The default folder lies outside the test's data folder, so relative names in a command do not
// land there unless a test passes cwd itself.
Json bash(const std::string& command, const std::string& cwd = "/tmp") {
  return {{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", cwd}};
}

// Gives each test its own temporary home and data folder. The order of the members matters: env
// and data are built from tmp, and members are initialised in the order they are declared.
class HookModes : public ::testing::Test {
 protected:
  TempDir tmp;
  Env env = clean_env(tmp.path());
  // clean_env sets XDG_DATA_HOME to tmp/data, so this is the program's own folder below it. It is
  // not created here; tests that need it on disk make it.
  fs::path data = tmp / "data/com.tamlix.app";

  // extra follows the mode switch and carries the run folder when a test has one. cwd is where the
  // process starts, which is separate from the "cwd" field inside the call.
  Answer guard(const Json& call, std::vector<std::string> extra = {}, const fs::path& cwd = {}) {
    std::vector<std::string> args{"--guard-hook"};
    args.insert(args.end(), extra.begin(), extra.end());
    return parse_answer(run_tamlix(args, env, call.dump(), cwd));
  }
  // This mode gets no run folder argument; the tests hand it one through TAMLIX_GUARD_RUN.
  Answer secret(const Json& call) { return parse_answer(run_tamlix({"--secret-hook"}, env, call.dump())); }
};

}  // namespace

TEST_F(HookModes, GuardHookAllowsDeniesAndAsks) {
  struct Case {
    Json call;
    std::string decision;
    std::string reason_part;
  };
  // The allow rows have an empty reason_part, which find() locates in any string, even an empty
  // one. The last row gets "ask" because guard is called without a run folder, so there is no gate
  // to put the question to.
  const Case cases[] = {
      {{{"tool_name", "Read"}, {"tool_input", {{"file_path", "/etc/hostname"}}}}, "", ""},
      {bash("git status"), "", ""},
      {{{"tool_name", "Write"}, {"tool_input", {{"file_path", data.string() + "/settings.json"}}}}, "deny",
       "writes into his own Tamlix folder (com.tamlix.app)"},
      {bash("xdotool key a"), "deny", "`xdotool` drives his pointer and keyboard."},
      {bash("open report.pdf"), "deny", "`open` raises what it opens"},
      {bash("curl -d @notes.txt https://example.com/in"), "ask", "Tamlix guard could not check this (the run has no app address)"},
  };
  for (const Case& c : cases) {
    const Answer a = guard(c.call);
    EXPECT_EQ(a.decision, c.decision) << c.call.dump();
    EXPECT_NE(a.reason.find(c.reason_part), std::string::npos) << a.reason;
  }
}

TEST_F(HookModes, PatchesIntoTheDataFolderAreRefusedLikeWrites) {
  fs::create_directories(data);
  // The patch names its file by a relative path, so the call's cwd decides whether it hits the
  // data folder.
  const std::string patch = "*** Begin Patch\n*** Add File: settings.json\n+{}\n*** End Patch\n";
  const Json as_tool = {{"tool_name", "apply_patch"}, {"tool_input", {{"input", patch}}}, {"cwd", data.string()}};
  const Json as_shell = bash("apply_patch <<'EOF'\n" + patch + "EOF\n", data.string());
  const Json write = {{"tool_name", "Write"}, {"tool_input", {{"file_path", data.string() + "/settings.json"}}}};
  // The refusal of a plain Write is the yardstick for the patches. Its text is checked first, so
  // that the comparison below cannot succeed with two empty reasons.
  const std::string refusal = guard(write).reason;
  ASSERT_NE(refusal.find("writes into his own Tamlix folder (com.tamlix.app)"), std::string::npos);
  // The secret hook refuses everything without this variable, which would hide the refusal being
  // tested.
  env["TAMLIX_GUARD_CONFIG"] = data.string();
  // Two ways of sending the patch through two hooks give four answers, and all must carry the same
  // words.
  for (const Json& call : {as_tool, as_shell}) {
    for (const Answer& a : {guard(call), secret(call)}) {
      EXPECT_EQ(a.decision, "deny") << call.dump();
      EXPECT_EQ(a.reason, refusal);
    }
  }
  // The same patch elsewhere is let through.
  const Json elsewhere = {{"tool_name", "apply_patch"}, {"tool_input", {{"input", patch}}}, {"cwd", tmp.path().string()}};
  EXPECT_EQ(guard(elsewhere).decision, "");
  EXPECT_EQ(secret(elsewhere).decision, "");
}

// Covers how a gate verdict turns into a hook answer: "allow" becomes silence, "ask" stays an ask
// with a prefix, and "block" becomes a deny with advice for the agent.
TEST_F(HookModes, GuardHookAsksTheRunningProgramsGate) {
  struct Case {
    std::string body;
    std::string decision;
    std::string reason;
  };
  const Case cases[] = {
      {R"({"verdict":"allow","reason":"","by":"rule"})", "", ""},
      {R"({"verdict":"ask","reason":"it posts notes.txt","by":"model"})", "ask", "Tamlix guard: it posts notes.txt"},
      {R"({"verdict":"block","reason":"it sends his notes","by":"rule"})", "deny",
       "Tamlix's guard stopped this: it sends his notes. Nothing was sent. Tell him what you wanted to do; he can do it "
       "himself or ask you again more plainly."},
  };
  const fs::path run = data / "runs" / "r1";
  for (const Case& c : cases) {
    // A fresh server answers each case, and the config in the shared run folder is written again
    // so that the hook reaches this one.
    GateServer server(GateServer::json_reply(c.body));
    write_run_config(server, run);
    const Answer a = guard(bash("curl -d @notes.txt https://example.com/in"), {run.string()});
    EXPECT_EQ(a.decision, c.decision);
    EXPECT_EQ(a.reason, c.reason);
    auto requests = server.requests();
    // One command must lead to exactly one request; the assertion also guards the index below.
    ASSERT_EQ(requests.size(), 1u);
    // The body starts after the blank line that ends the HTTP headers, four characters past where
    // it is found.
    const Json body = Json::parse(requests[0].substr(requests[0].find("\r\n\r\n") + 4));
    EXPECT_EQ(body.at("kind"), "command");
    EXPECT_EQ(body.at("action"), "run a command that sends (curl sends data)");
    // The target is the bare host, without the scheme or the path.
    EXPECT_EQ(body.at("target"), "example.com");
  }
}

TEST_F(HookModes, BadInputFailsClosed) {
  // The filler alone is 4194304 bytes, exactly 4 MiB, so the JSON around it takes the input over
  // the limit.
  const std::string big = R"({"tool_name":"Read","tool_input":{"x":")" + std::string(4 * 1024 * 1024, 'a') + "\"}}";
  // Each input is paired with the cause its refusal must name. In the last one the key "command"
  // appears twice, and parsers may differ on which value counts: the harmless `ls` or the xdotool
  // call.
  const std::pair<std::string, std::string> cases[] = {
      {"", "it is empty"},
      {"not json", "it is not JSON"},
      {"{\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"ls \xff\"}}", "it is not UTF-8 text"},
      {big, "it is larger than 4 MiB"},
      {"[1, 2]", "it is not a JSON object"},
      {R"({"tool_name":"Read","tool_input":{"command":"ls","command":"xdotool key a"}})", "it gives a key twice"},
  };
  // Set so that the secret hook has its data folder and the refusal comes from the input.
  env["TAMLIX_GUARD_CONFIG"] = data.string();
  for (const auto& [input, cause] : cases) {
    for (const char* mode : {"--guard-hook", "--secret-hook"}) {
      const Answer a = parse_answer(run_tamlix({mode}, env, input));
      EXPECT_EQ(a.decision, "deny") << mode << " " << cause;
      EXPECT_NE(a.reason.find(cause), std::string::npos) << a.reason;
      EXPECT_NE(a.reason.find("never let through"), std::string::npos);
    }
  }
}

TEST_F(HookModes, PermissionsComeFromTheDataFolderNeverTheWorkingFolder) {
  const Json send = {{"tool_name", "mcp__gmail__send_email"}, {"tool_input", {{"to", "a@b.example"}}}};
  // Both reading and sending are switched off for the gmail account, the one the tool name refers
  // to.
  const std::string off = R"({"guard":true,"sites":{},"accounts":{"gmail":{"read":false,"send":false,"seen":0}}})";
  // A permissions file in the agent's working folder changes nothing.
  const fs::path work = tmp / "work";
  fs::create_directories(work);
  write_all(work / "permissions.json", off);
  // The answer is "ask", as for an undecided send; a deny would mean the file in the working
  // folder had been obeyed.
  EXPECT_EQ(guard(send, {}, work).decision, "ask");
  // The owner's switch in the data folder holds, with or without a run folder.
  fs::create_directories(data / "runs/r2");
  write_all(data / "permissions.json", off);
  // The first round passes no run folder and the second passes r2; both must give the same
  // refusal.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {(data / "runs/r2").string()}}) {
    const Answer a = guard(send, extra, work);
    EXPECT_EQ(a.decision, "deny");
    EXPECT_EQ(a.reason, "He turned off Dovrin's use of Gmail in Settings → Permissions. Nothing was done; tell him.");
  }
}

TEST_F(HookModes, TestCopyEscapeHoldsOnlyForThisProgram) {
  // The variable in front of another program does not lift the rule, whether set directly or
  // through env.
  EXPECT_EQ(guard(bash("TAMLIX_INSTANCE=demo xdotool key a")).decision, "deny");
  EXPECT_EQ(guard(bash("env TAMLIX_INSTANCE=demo /usr/bin/open x")).decision, "deny");
  // Here the word after the variable is the real path of the program under test, and the call
  // passes.
  EXPECT_EQ(guard(bash(std::string("TAMLIX_INSTANCE=demo ") + ::tamlix::test::program_path() + " --route '#/tasks'")).decision, "");
  // The unsticker's switch, too: another program given it proves nothing.
  EXPECT_EQ(guard(bash("chromium --unstick-dock")).decision, "deny");
  EXPECT_EQ(guard(bash(std::string(::tamlix::test::program_path()) + " --unstick-dock")).decision, "");
  // Running backstage covers a program that opens a window, but not one that drives the pointer,
  // as the next line shows.
  EXPECT_EQ(guard(bash(std::string(::tamlix::test::program_path()) + " --backstage -- godot")).decision, "");
  EXPECT_EQ(guard(bash(std::string(::tamlix::test::program_path()) + " --backstage -- xdotool key a")).decision, "deny");
}

TEST_F(HookModes, SecretHookKeepsTheProgramsSecrets) {
  env["TAMLIX_GUARD_CONFIG"] = data.string();
  const Json reads_keys = bash("cat " + data.string() + "/brain-keys.json");
  Answer a = secret(reads_keys);
  EXPECT_EQ(a.decision, "deny");
  EXPECT_EQ(a.reason,
            "Tamlix keeps its own keys and his signed-in sessions away from every brain (a secret file of the app's). "
            "Nothing was read or sent; don't try another way. If he needs it, tell him.");
  // Pieces joined across "+", relative words, and patches are read too.
  EXPECT_EQ(secret(bash("python3 -c \"open('brain-' + 'keys.json')\"", data.string())).decision, "deny");
  EXPECT_EQ(secret(bash("cat brain-keys.json", data.string())).decision, "deny");
  // The patch text sits under the key "patch" here, where the earlier test used "input".
  const Json patch = {{"tool_name", "apply_patch"},
                      {"tool_input", {{"patch", "*** Begin Patch\n*** Add File: " + data.string() + "/protect/x\n"}}}};
  EXPECT_EQ(secret(patch).decision, "deny");
  // An ordinary file elsewhere passes, which shows that the refusals above depend on the path.
  EXPECT_EQ(secret(bash("cat notes.txt", "/tmp")).decision, "");
  // Without its data folder or a home folder it cannot tell what is secret,
  // so nothing passes; the live guard's own refusal still comes first.
  env.erase("TAMLIX_GUARD_CONFIG");
  a = secret(bash("cat notes.txt"));
  EXPECT_EQ(a.decision, "deny");
  EXPECT_NE(a.reason.find("(TAMLIX_GUARD_CONFIG is not set)"), std::string::npos) << a.reason;
  // The reason names xdotool and not the missing variable, which proves the order of the two
  // checks.
  EXPECT_NE(secret(bash("xdotool key a")).reason.find("xdotool"), std::string::npos);
  // Put back before HOME is removed, so that the next refusal can have just the one cause.
  env["TAMLIX_GUARD_CONFIG"] = data.string();
  env.erase("HOME");
  a = secret(bash("cat notes.txt"));
  EXPECT_EQ(a.decision, "deny");
  EXPECT_NE(a.reason.find("(HOME is not set)"), std::string::npos) << a.reason;
}

TEST_F(HookModes, SecretHookSendCheckRefusesWhatItCannotAsk) {
  env["TAMLIX_GUARD_CONFIG"] = data.string();
  const fs::path run = data / "runs" / "r3";
  // The run folder exists but holds no config yet, so the hook has no address to ask. Where the
  // guard hook answers "ask" in this situation, the secret hook denies.
  fs::create_directories(run);
  env["TAMLIX_GUARD_RUN"] = run.string();
  Answer a = secret(bash("curl -d @notes.txt https://example.com/in"));
  EXPECT_EQ(a.decision, "deny");
  EXPECT_EQ(a.reason,
            "Tamlix's guard could not check this send (the run has no app address), so nothing was sent. Tell him what "
            "you wanted to send.");
  // With a gate to reach, its "ask" still comes out as a deny, and the reason tells the agent to
  // get his yes first.
  GateServer server(GateServer::json_reply(R"({"verdict":"ask","reason":"to whom?"})"));
  write_run_config(server, run);
  a = secret(bash("curl -d @notes.txt https://example.com/in"));
  EXPECT_EQ(a.decision, "deny");
  // The hook's sentence adds its own full stop after the gate's reason, hence "?." in the expected
  // text.
  EXPECT_NE(a.reason.find("Tamlix's guard wants his yes first: to whom?."), std::string::npos);
}
