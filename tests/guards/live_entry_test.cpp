#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "guards/app_identity.hpp"
#include "guards/live_guard.hpp"
#include "guards/probe_table.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using tamlix::test::ProbeTable;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::verdict_kind;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

class Entry : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
  fs::path home = tmp.path();
  fs::path data = home / ".local/share/com.tamlix.app";
  ProbeTable table;

  void SetUp() override {
    fs::create_directories(data);
    table.copies = {4242};
  }
  std::string judge(const Json& call) { return verdict_kind(live_guard_hook(call, home, table.probe())); }
};

Json tool(const std::string& name, Json input) { return {{"tool_name", name}, {"tool_input", std::move(input)}}; }

}  // namespace

TEST_F(Entry, ToolsAreSortedByTheirExactName) {
  const std::string inside = "~/.local/share/com.tamlix.app/settings.json";
  struct Case {
    Json call;
    std::string verdict;
  };
  const Case cases[] = {
      {tool("Write", {{"file_path", inside}}), "folder"},
      {tool("Edit", {{"file_path", inside}}), "folder"},
      {tool("MultiEdit", {{"file_path", "$HOME/.local/share/COM.TAMLIX.APP/x"}}), "folder"},
      {tool("NotebookEdit", {{"notebook_path", inside}}), "folder"},
      {tool("NotebookEdit", {{"file_path", 3}, {"notebook_path", inside}}), "folder"},
      {tool("NotebookEdit", {{"file_path", ""}, {"notebook_path", inside}}), ""},
      {tool("NotebookEdit", Json::object()), ""},
      {tool("Write", "not an object"), ""},
      {tool("Read", {{"file_path", inside}}), ""},
      {tool("write", {{"file_path", inside}}), ""},
      {tool("Bash", {{"command", "echo x > " + inside}}), "folder"},
      {tool("bash", {{"command", "echo x > " + inside}}), ""},
      {tool("shell", {{"command", "kill -9 4242"}}), "signal 4242"},
      {tool("PowerShell", {{"CommandLine", "kill 4242"}}), "signal 4242"},
      {tool("run_command", {{"command", 5}, {"CommandLine", "kill 4242"}}), "signal 4242"},
      {tool("exec_command", {{"command", "open -a Tamlix"}}), "drive open"},
      {tool("Bash", {{"command", "kill 7"}}), ""},
      {Json::array(), ""},
      {Json("text"), ""},
      {Json{{"tool_name", 5}, {"tool_input", {{"file_path", inside}}}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(judge(c.call), c.verdict) << c.call.dump();
}

TEST_F(Entry, TheHomeFolderIsAVariableOfTheLine) {
  EXPECT_EQ(judge(tool("Bash", {{"command", "date > \"$HOME/.local/share/com.tamlix.app/a\""}})), "folder");
  EXPECT_EQ(judge(tool("Bash", {{"command", "date | tee -a \"${HOME}/.local/share/com.tamlix.app/runs\""}})), "folder");
  EXPECT_EQ(judge(tool("Bash", {{"command", "X=~/.local/share/com.tamlix.app; tee $X/a"}})), "folder");
}

TEST_F(Entry, TheProbeIsAskedOnlyWhenASignalNeedsIt) {
  EXPECT_EQ(judge(tool("Bash", {{"command", "ls; echo hi; cat x | grep y"}})), "");
  EXPECT_EQ(table.copies_asked, 0);
  EXPECT_EQ(judge(tool("Bash", {{"command", "kill $NOPE"}})), "unnamed");
  EXPECT_EQ(table.copies_asked, 1);
}

TEST_F(Entry, TheHookModesEntry) {
  const std::string write = tool("Write", {{"file_path", (data / "x").string()}}).dump();
  {
    ScopedEnv h("HOME", home.string());
    EXPECT_EQ(verdict_kind(live_guard_entry(write)), "folder");
    EXPECT_FALSE(live_guard_entry("not json"));
    EXPECT_FALSE(live_guard_entry(""));
    EXPECT_FALSE(live_guard_entry(tool("Write", {{"file_path", (home / "notes.md").string()}}).dump()));
  }
  // Without HOME the account's home folder still says where his folder is.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_TRUE(account && account->pw_dir);
  const fs::path real = fs::path(account->pw_dir) / ".local/share/com.tamlix.app/settings.json";
  for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv h("HOME", value);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(verdict_kind(live_guard_entry(tool("Write", {{"file_path", real.string()}}).dump())), "folder");
  }
}

TEST(LiveGuardPaths, HomeExpansionAndCompareForm) {
  struct Case {
    std::string path;
    std::string expanded;
  };
  const Case cases[] = {
      {"~", "/h"},         {"~/x", "/h/x"},         {" ~/x\t", "/h/x"},     {"${HOME}/a/$HOME", "/h/a//h"},
      {"~x", "~x"},        {"$HOMER", "/hR"},       {"x/~/y", "x/~/y"},     {"$PWD/x", "$PWD/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_home_path(c.path, "/h"), c.expanded) << c.path;
  EXPECT_EQ(path_compare_form("/A/B//"), "/a/b");
  EXPECT_EQ(path_compare_form("/ÄB/"), "/äb");
}

TEST(LiveGuardRefusal, InsideAnAgent) {
  struct Case {
    std::optional<std::string> instance;
    std::vector<std::pair<const char*, std::optional<std::string>>> env;
    std::string marker;  // "" when nothing is refused
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}, ""},
      {std::nullopt, {{"VIVIROCODE", "1"}}, "VIVIROCODE"},
      {std::nullopt, {{"VIVIROCODE", ""}, {"TAMLIX_GUARD_RUN", "/r"}}, "TAMLIX_GUARD_RUN"},
      {std::nullopt, {{"CODEX_SANDBOX", ""}, {"CODEX_THREAD_ID", "abc"}}, "CODEX_THREAD_ID"},
      {std::nullopt, {{"TAMLIX_GUARD_CONFIG", "/d"}, {"VIVIRO_CODE_ENTRYPOINT", "cli"}}, "VIVIRO_CODE_ENTRYPOINT"},
      {"app", {{"CODEX_SANDBOX", "seatbelt"}}, "CODEX_SANDBOX"},
      {"demo-2", {{"VIVIROCODE", "1"}}, ""},
      {"test1", {{"TAMLIX_GUARD_CONFIG", "/d"}}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    scoped.push_back(std::make_unique<ScopedEnv>("TAMLIX_INSTANCE", c.instance));
    for (const char* m : agent_markers) scoped.push_back(std::make_unique<ScopedEnv>(m, std::nullopt));
    for (const auto& [name, value] : c.env) scoped.push_back(std::make_unique<ScopedEnv>(name, value));
    const auto refusal = refuse_inside_agent("start the app");
    if (c.marker.empty()) {
      EXPECT_FALSE(refusal) << *refusal;
      continue;
    }
    ASSERT_TRUE(refusal) << c.marker;
    EXPECT_EQ(*refusal,
              "Tamlix: refused to start the app on his own Tamlix folder (com.tamlix.app) from inside an agent (" +
                  c.marker +
                  " is set). No agent opens, relaunches, drives or writes his app (the owner, 2026-10-24). Test on a "
                  "copy instead: copy the program under a new name and run the copy with TAMLIX_INSTANCE=<name> (its "
                  "own com.tamlix.<name> folder and a throwaway HQ), and stop that copy by its own pid.");
  }
}
