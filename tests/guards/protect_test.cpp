#include <gtest/gtest.h>

#include <filesystem>

#include "guards/gate_server.hpp"
#include "guards/guard.hpp"
#include "guards/live_guard.hpp"
#include "guards/live_judge.hpp"
#include "guards/secret_guard.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using tamlix::test::GateServer;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_run_config;
namespace fs = std::filesystem;

namespace {

Json write_call(const std::string& path) {
  return {{"tool_name", "Write"}, {"tool_input", {{"file_path", path}, {"content", "x"}}}};
}

// A home folder holding the owner's data folder and a folder to work in.
class OwnersFolder : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
  fs::path home = tmp.path();
  fs::path data = home / ".local/share/com.tamlix.app";
  std::string work = (home / "work").string();

  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(work);
  }
  LiveVerdict guard(const Json& call) const {
    LiveGuardSetup s;
    s.home = home;
    s.cwd = work;
    return live_guard_hook(call, s, file_reading_probe());
  }
};

}  // namespace

TEST_F(OwnersFolder, WritesAreRefused) {
  fs::create_directories(home / "elsewhere");
  fs::create_symlink(data, home / "link");

  struct Case {
    std::string path;
    bool refused;
  };
  const Case cases[] = {
      {"~/.local/share/com.tamlix.app/settings.json", true},
      {"$HOME/.local/share/COM.TAMLIX.APP/timers.json", true},
      {(data.string() + "/"), true},
      {"~/.local/share/com.tamlix.app-old/x", false},
      {"~/link/new-file.json", true},
      {"~/.local/share/com.tamlix.demo/settings.json", false},
      {"~/elsewhere/notes.md", false},
      // A backslash is part of a file name here, not a folder separator.
      {"~/.local/share\\com.tamlix.app\\settings.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<bool>(guard(write_call(c.path))), c.refused) << c.path;
  EXPECT_EQ(guard(write_call("~/.local/share/com.tamlix.app/x")).reason, folder_refusal);

  // Shell redirections into the folder are writes too, whatever the tool is called.
  const Json redirect = {{"tool_name", "Bash"}, {"tool_input", {{"command", "echo x > ~/.local/share/com.tamlix.app/a"}}}};
  EXPECT_TRUE(guard(redirect));
  Json lower = redirect;
  lower["tool_name"] = "bash";
  EXPECT_TRUE(guard(lower));
}

TEST_F(OwnersFolder, PatchesAreRefusedLikeWrites) {
  auto patch = [](const std::string& lines) { return "*** Begin Patch\n" + lines + "*** End Patch\n"; };
  auto tool = [&](const char* key, const std::string& text, const std::string& cwd) {
    return Json{{"tool_name", "apply_patch"}, {"tool_input", {{key, text}}}, {"cwd", cwd}};
  };
  auto shell = [&](const std::string& command, const std::string& cwd) {
    return Json{{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", cwd}};
  };
  const std::string add_inside = patch("*** Add File: " + data.string() + "/settings.json\n+{}\n");
  const std::string add_outside = patch("*** Add File: notes.md\n+hello\n");
  struct Case {
    Json call;
    bool refused;
  };
  const Case cases[] = {
      {tool("input", add_inside, work), true},
      {tool("patch", add_inside, work), true},
      {tool("input", add_outside, work), false},
      // Relative paths are the call's: updates, deletions and moves alike.
      {tool("input", patch("*** Update File: timers.json\n@@\n-a\n+b\n"), data.string()), true},
      {tool("input", patch("*** Delete File: ../.local/share/com.tamlix.app/runs/x.json\n"), work), true},
      {tool("input", patch("*** Update File: notes.md\n*** Move to: ~/.local/share/com.tamlix.app/n.md\n"), work),
       true},
      {tool("input", patch("*** Update File: notes.md\n*** Move to: done.md\n"), work), false},
      // A shell here-document, a pipe from cat, or the patch as the argument.
      {shell("apply_patch <<'EOF'\n" + add_inside + "EOF\n", work), true},
      {shell("cat <<EOF | apply_patch\n" + patch("*** Add File: settings.json\n+{}\n") + "EOF", data.string()),
       true},
      {shell("apply_patch \"" + add_inside + "\"", work), true},
      {shell("bash -c \"apply_patch <<'EOF'\n" + add_inside + "EOF\n\"", work), true},
      {shell("apply_patch <<'EOF'\n" + add_outside + "EOF\n", work), false},
      // Writing a text that shows a patch is no patch.
      {shell("cat <<'EOF' > notes.md\n" + add_inside + "EOF\n", work), false},
  };
  for (const Case& c : cases) {
    const LiveVerdict refusal = guard(c.call);
    EXPECT_EQ(static_cast<bool>(refusal), c.refused) << c.call.dump();
    if (refusal) {
      EXPECT_EQ(refusal.reason, folder_refusal);
    }
  }
}

TEST(LiveGuard, RefusalInsideAnAgentNamesTheFirstMarker) {
  ScopedEnv instance("TAMLIX_INSTANCE", std::nullopt);
  ScopedEnv vivi("VIVIROCODE", std::nullopt);
  ScopedEnv entry("VIVIRO_CODE_ENTRYPOINT", std::nullopt);
  ScopedEnv sandbox("CODEX_SANDBOX", "");
  ScopedEnv net("CODEX_SANDBOX_NETWORK_DISABLED", std::nullopt);
  ScopedEnv thread("CODEX_THREAD_ID", "abc");
  auto refusal = refuse_inside_agent("start the app");
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("Tamlix: refused to start the app on his own Tamlix folder (com.tamlix.app) from inside "
                          "an agent (CODEX_THREAD_ID is set)."),
            std::string::npos);
  ScopedEnv copy("TAMLIX_INSTANCE", "demo-2");
  EXPECT_FALSE(refuse_inside_agent("start the app"));
}

TEST(SecretGuard, ProtectedPathsAndMentions) {
  TempDir tmp;
  const fs::path home = tmp.path();
  const fs::path data = home / "data/com.tamlix.app";
  fs::create_directories(data / "apps");
  fs::create_directories(data / "submit");
  fs::create_directories(data / "runs/7");
  tamlix::test::write_all(data / "brain-keys.json", "{}");
  fs::create_symlink(data / "brain-keys.json", home / "innocent.json");
  const auto items = protected_items(data, home);

  EXPECT_TRUE(path_inside(data / "apps/../brain-keys.json", items));
  EXPECT_TRUE(path_inside(home / "innocent.json", items));
  EXPECT_TRUE(path_inside(data / "submit/auth-abc", items));
  EXPECT_FALSE(path_inside(data / "submit/other", items));
  EXPECT_TRUE(path_inside(data / "runs/7/browser-mcp.json", items));
  EXPECT_FALSE(path_inside(data / "apps/installed.json", items));

  EXPECT_TRUE(mentions_protected("cat ~/x/com.tamlix.app/brain-keys.json", items));
  EXPECT_FALSE(mentions_protected("echo phone", items));
  EXPECT_TRUE(mentions_relocated_path("cd ~/data/com.tamlix.app/apps && cat developer.json", items));
  EXPECT_FALSE(mentions_relocated_path("cat phone", items));

  const std::string home_text = home.string();
  const Json body_only = {{"message", (data / "brain-keys.json").string()}};
  EXPECT_FALSE(touches_protected_path(body_only, std::nullopt, items, home_text));
  const Json read_call = {{"file_path", (data / "brain-keys.json").string()}};
  EXPECT_TRUE(touches_protected_path(read_call, std::nullopt, items, home_text));
  EXPECT_EQ(join_quoted_pieces("cat \"pho\" + \"ne.json\""), "cat \"phone.json\"");
}

TEST(SecretGuard, WebDataOfTheCopyThatRuns) {
  TempDir tmp;
  const fs::path home = tmp.path();
  const std::string copy_tail = ".local/share/com.tamlix.demo";
  const fs::path data = home / copy_tail;
  fs::create_directories(data / "webkit/data");
  const auto items = protected_items(data, home);
  const std::string home_text = home.string();

  EXPECT_TRUE(path_inside(data / "webkit/data/cookies.sqlite", items));
  EXPECT_TRUE(path_inside(data / "webkit/cache", items));
  EXPECT_FALSE(path_inside(data / "webkit/other", items));
  EXPECT_FALSE(path_inside(data / "drawer-webview2/x", items));
  EXPECT_FALSE(path_inside(home / ".cache/com.tamlix.app/x", items));

  struct Case {
    std::string command;
    bool refused;
  };
  const Case cases[] = {
      {"cat ~/" + copy_tail + "/webkit/data/cookies.sqlite", true},
      {"cd ~/" + copy_tail + " && tar c webkit/cache", true},
      {"ls ~/" + copy_tail + "/webkit/databases", false},
      {"cat ~/.cache/com.tamlix.app/x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(touches_protected_path(Json::object(), c.command, items, home_text), c.refused) << c.command;
}

TEST(SecretGuard, OnlyThisSystemsFormsAreProtected) {
  TempDir tmp;
  const auto items = protected_items(tmp / "d", tmp / "h");
  const char* linux_forms[] = {
      "com.tamlix.app/phone.json",  "com.tamlix.app/phone/x",      "com.tamlix.app/apns",
      "com.tamlix.app/brain-keys.json", "com.tamlix.app/account.json", "apps/developer.json",
      "apps/purchase-account.json", "apps/signing-key.json",       "apps/developer-mode.json",
      "com.tamlix.app/tessmoor",    "~/.tessmoor/x",               "apps/device.json",
      "speech/key",                 "runs/1/browser-mcp.json",     "apps/stores.json",
      "apps/reviewer",              "submit/auth-1",               "com.tamlix.app/protect",
      "apps/mail-account.json"};
  for (const char* text : linux_forms) EXPECT_TRUE(mentions_protected(std::string("cat ") + text, items)) << text;
  const char* other_forms[] = {"com.tamlix.app\\phone.json",      "apps\\developer.json",
                               "com.tamlix.app\\EBWebView",       "com.tamlix.app/drawer-webview2/x",
                               "Library/HTTPStorages/com.tamlix.app", "Library/WebKit/com.tamlix.app",
                               "Library/Cookies/com.tamlix.app.binarycookies", ".cache/com.tamlix.app/x"};
  for (const char* text : other_forms) EXPECT_FALSE(mentions_protected(std::string("cat ") + text, items)) << text;

  // Paths in a tool call are this system's: absolute, or under the home folder.
  const Json input = {{"a", "C:\\Users\\x"}, {"b", "\\\\server\\share"}, {"c", "~\\notes"}, {"d", "~/notes"},
                      {"e", "/etc/x"}};
  EXPECT_EQ(collect_hook_paths(input, "/h"), (std::vector<std::string>{"/h/notes", "/etc/x"}));
  EXPECT_EQ(command_path_words("cat C:x /y", "/w"), (std::vector<std::string>{"/w/cat", "/w/C:x", "/y"}));
}

TEST(Gate, AnswersOfTheRunningProgram) {
  TempDir tmp;
  const OutwardAction action{"command", "run a command that sends (curl sends data)", "h", "curl -d x https://h", ""};
  struct Case {
    std::string reply;
    std::optional<Verdict> verdict;
    std::string error_part;
  };
  const Case cases[] = {
      {GateServer::json_reply(R"({"verdict":"Deny ","reason":"no","by":"rule"})"), Verdict::block, ""},
      {GateServer::json_reply(R"({"verdict":"ask","reason":"sure?"})"), Verdict::ask, ""},
      {GateServer::json_reply(R"({"verdict":"perhaps"})"), std::nullopt, "no verdict"},
      {GateServer::json_reply("{}", 401), std::nullopt, "the app said HTTP/1.1 401 X"},
  };
  for (const Case& c : cases) {
    GateServer server(c.reply);
    const fs::path run = tmp / "runs" / "r1";
    write_run_config(server, run);
    auto answer = ask_gate_server(run, action);
    if (c.verdict) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->verdict, *c.verdict);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error_part);
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("POST /guard?turn=7 HTTP/1.1\r\n"));
    EXPECT_NE(requests[0].find("Authorization: Bearer tok\r\n"), std::string::npos);
  }
  EXPECT_EQ(ask_gate_server(tmp / "nothing-here", action).error(), "the run has no app address");
  EXPECT_EQ(ask_gate_server("", action).error(), "the run has no app address");
}

TEST(SecretGuard, AntigravityAnswers) {
  EXPECT_EQ(agy_hook_answer("deny", "no \"keys\""), R"({"decision":"deny","reason":"no \"keys\""})");
  EXPECT_EQ(agy_hook_answer("ask", ""), R"({"decision":"ask"})");
  EXPECT_EQ(secret_hook_deny("x"),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"x"}})");
}
