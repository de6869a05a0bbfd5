// The live guard at the process level: the real program in its hook modes,
// next to a stand-in for the owner's running window copy (a real process
// whose executable is named as the program is).
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::test;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// A copy of the system shell named "tamlix", waiting until dropped.
fs::path stand_in_program(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path program = folder / "tamlix";
  // The copy keeps the file name "tamlix" whatever folder it lies in, so the process started from
  // it runs an executable named as the program is.
  fs::copy_file("/bin/sh", program, fs::copy_options::overwrite_existing);
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

class StandInCopy {
 public:
  explicit StandInCopy(const fs::path& folder, std::vector<std::string> env = {})
      : program_(stand_in_program(folder)), child_(program_, {"-s"}, env) {}
  int pid() const { return child_.pid(); }
  const fs::path& program() const { return program_; }

 private:
  // Declared before the child on purpose: members are set up in this order, and the child is
  // started from this path, so the copy must exist first.
  fs::path program_;
  WaitingChild child_;
};

Json bash_call(const std::string& command) { return {{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}}; }

struct GuardAnswer {
  std::string decision;  // "" when the call is let through
  std::string reason;
};

// Reads both shapes of answer. No output means the call is let through and leaves both strings
// empty. Otherwise the decision comes from hookSpecificOutput or, without it, from the top level,
// where a missing decision becomes "?" so that it can't pass for a call let through.
GuardAnswer answer_of(const ChildResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.out.empty()) return {};
  const Json j = Json::parse(r.out);
  if (j.contains("hookSpecificOutput"))
    return {j["hookSpecificOutput"]["permissionDecision"], j["hookSpecificOutput"]["permissionDecisionReason"]};
  return {j.value("decision", std::string("?")), j.value("reason", std::string())};
}

class LiveGuardProcess : public ::testing::Test {
 protected:
  TempDir tmp;
  Env env = clean_env(tmp.path());

  // The test's own folder goes along with the call: the case that reads app.pid by its bare name
  // finds the file written there.
  GuardAnswer guard(const Json& call) { return answer_of(run_tamlix({"--guard-hook"}, env, call.dump(), tmp.path())); }
};

}  // namespace

TEST_F(LiveGuardProcess, SignalsToTheRunningCopyAreRefused) {
  StandInCopy app(tmp / "bin");
  const std::string pid = std::to_string(app.pid());
  struct Case {
    std::string command;
    std::string reason_part;
  };
  // Ways to reach the same process: its number, a pid file, its program's path, a shell variable
  // and a ps lookup. A variable with no value is refused as well, since no target can be named.
  // For "kill -- -1", which signals every process the caller may signal, the expected text stops
  // before the pid.
  const Case cases[] = {
      {"kill -9 " + pid, "signal his own running Tamlix (pid " + pid + ")"},
      {"echo " + pid + " > app.pid; kill $(cat app.pid)", "(pid " + pid + ")"},
      {"pkill -f " + app.program().string(), "(pid " + pid + ")"},
      {"P=" + pid + "; sudo kill -TERM -- $P", "(pid " + pid + ")"},
      {"kill $NO_SUCH_PID", "signals a process the guard can't name"},
      {"kill $(ps -o pid= -p " + pid + ")", "(pid " + pid + ")"},
      {"kill -- -1", "signal his own running Tamlix (pid "},
  };
  // The pid file the agent would have written.
  write_file(tmp / "app.pid", pid + "\n");
  for (const Case& c : cases) {
    const GuardAnswer a = guard(bash_call(c.command));
    EXPECT_EQ(a.decision, "deny") << c.command;
    EXPECT_NE(a.reason.find(c.reason_part), std::string::npos) << c.command << ": " << a.reason;
  }
}

TEST_F(LiveGuardProcess, ANamedTestCopyMayBeSignalled) {
  StandInCopy copy(tmp / "copy", {"TAMLIX_INSTANCE=test1"});
  EXPECT_EQ(guard(bash_call("kill -9 " + std::to_string(copy.pid()))).decision, "");
  EXPECT_EQ(guard(bash_call("pkill -f " + copy.program().string())).decision, "");
}

TEST_F(LiveGuardProcess, TheSecretHookRunsTheLiveGuardToo) {
  StandInCopy app(tmp / "bin");
  // Looks at the raw output and not through answer_of, so the sentence counts in whichever shape
  // of answer it comes.
  const ChildResult r = run_tamlix({"--secret-hook"}, env, bash_call("kill " + std::to_string(app.pid())).dump());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("signal his own running Tamlix (pid " + std::to_string(app.pid()) + ")"), std::string::npos)
      << r.out;
}
