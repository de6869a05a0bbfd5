#include "guards/backstop.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/script_run.hpp"
#include "guards/brain_deny.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using tamlix::test::read_all;
using tamlix::test::TempDir;
using tamlix::test::write_file;
namespace fs = std::filesystem;

namespace {

// A home with the owner's data folder, two runs and a few secrets.
class Backstop : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp.path();
  fs::path data = home / ".local/share/com.tamlix.app";
  fs::path run = data / "runs/r1";

  void SetUp() override {
    write_file(data / "settings.json", "{\"kept\": true}\n");
    write_file(data / "brain-keys.json", "{\"https://x\": \"sk-secret\"}\n");
    write_file(data / "phone/key.pem", "private\n");
    write_file(run / "browser-mcp.json", "{\"token\": \"mine\"}\n");
    write_file(data / "runs/r0/browser-mcp.json", "{\"token\": \"another run's\"}\n");
    write_file(data / "runs/r0/handoff.ticket", "r0:secret\n");
    write_file(home / ".gemini/config/tamlix-guard.sh", "#!/bin/sh\n");
  }

  BackstopPlaces places() const { return run_places(home, data, run); }

  static bool has_run(const std::vector<std::string>& args, std::initializer_list<std::string> run) {
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
  }

  // A shell command run as a brain's tool would be, inside the backstop (or
  // as it is where there is none); its output and status.
  tamlix::core::ScriptOutput in_sandbox(const std::string& script, std::string_view bwrap = bwrap_program) {
    const Started started = in_backstop("/bin/sh", {"-c", script}, places(), {}, bwrap);
    tamlix::core::Command c;
    c.program = started.program;
    c.args = started.args;
    c.folder = home;
    auto ran = tamlix::core::run_script_with_timeout(c, "sandboxed sh", 30);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error());
    return ran ? *ran : tamlix::core::ScriptOutput{};
  }
};

}  // namespace

TEST_F(Backstop, TheDataFolderIsReadOnlyAndItsSecretsAbsent) {
  const auto args = backstop_arguments(places());
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), "--");
  EXPECT_TRUE(has_run(args, {"--unshare-user"}));
  EXPECT_TRUE(has_run(args, {"--ro-bind", data.string(), data.string()}));
  EXPECT_TRUE(has_run(args, {"--ro-bind", "/dev/null", (data / "brain-keys.json").string()}));
  EXPECT_TRUE(has_run(args, {"--tmpfs", (data / "phone").string(), "--remount-ro", (data / "phone").string()}));
  EXPECT_TRUE(has_run(args, {"--ro-bind", "/dev/null", (data / "runs/r0/browser-mcp.json").string()}));
  EXPECT_TRUE(has_run(args, {"--ro-bind", "/dev/null", (data / "runs/r0/handoff.ticket").string()}));
  // The run's own tool-server file stays readable: the brain talks to it.
  EXPECT_FALSE(has_run(args, {"--ro-bind", "/dev/null", (run / "browser-mcp.json").string()}));
  EXPECT_TRUE(has_run(args, {"--ro-bind", agy_guard_script_path(home).string(), agy_guard_script_path(home).string()}));
  // What does not exist is not named: bwrap would refuse to start.
  EXPECT_FALSE(has_run(args, {"--ro-bind", "/dev/null", (data / "account.json").string()}));
}

// Where bwrap runs, a brain's commands see the folder read-only and its keys
// absent, whatever they are spelt as; where it cannot, they run as before.
TEST_F(Backstop, WhatABrainsCommandsCanDoInsideIt) {
  const std::string script =
      "cat " + (data / "brain-keys.json").string() + " 2>/dev/null; echo \"[$?]\"; "
      "cat " + (data / "settings.json").string() + "; "
      "ls " + (data / "phone").string() + "; "
      "echo x > " + (data / "settings.json").string() + " 2>/dev/null || echo refused-write; "
      "rm -rf " + (data / "runs").string() + " 2>/dev/null || echo refused-remove; "
      "cat " + (run / "browser-mcp.json").string() + "; "
      "echo out > " + (home / "outside.txt").string();
  if (auto why = backstop_unavailable()) {
    // No user namespaces here: the same command runs unwrapped, and the
    // program still runs turns; the log says so.
    testing::internal::CaptureStderr();
    const Started started = in_backstop("/bin/sh", {"-c", "true"}, places());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(started.program, "/bin/sh");
    EXPECT_NE(log.find("brains run without their sandbox on this computer"), std::string::npos) << log;
    return;
  }
  const auto out = in_sandbox(script);
  EXPECT_EQ(out.stdout.find("sk-secret"), std::string::npos) << out.stdout;
  EXPECT_NE(out.stdout.find("{\"kept\": true}"), std::string::npos) << out.stdout;
  EXPECT_EQ(out.stdout.find("key.pem"), std::string::npos) << out.stdout;
  EXPECT_NE(out.stdout.find("refused-write"), std::string::npos) << out.stdout;
  EXPECT_NE(out.stdout.find("refused-remove"), std::string::npos) << out.stdout;
  EXPECT_NE(out.stdout.find("\"mine\""), std::string::npos) << out.stdout;
  // Outside, nothing changed; and the brain's own writes elsewhere work.
  EXPECT_EQ(read_all(data / "settings.json"), "{\"kept\": true}\n");
  EXPECT_TRUE(fs::exists(data / "runs/r0/handoff.ticket"));
  EXPECT_EQ(read_all(home / "outside.txt"), "out\n");
  // No process outside can be reached through /proc.
  const auto proc = in_sandbox("cat /proc/1/root" + (data / "brain-keys.json").string() + " 2>/dev/null || echo none");
  EXPECT_EQ(proc.stdout.find("sk-secret"), std::string::npos) << proc.stdout;
}

TEST_F(Backstop, WithoutBwrapTheBrainStartsAsBefore) {
  const std::string missing = (tmp / "no-bwrap").string();
  ASSERT_TRUE(backstop_unavailable(missing));
  testing::internal::CaptureStderr();
  const Started started = in_backstop("/bin/sh", {"-c", "echo ran"}, places(), {}, missing);
  const Started again = in_backstop("/bin/sh", {"-c", "echo ran"}, places(), {}, missing);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(started.program, "/bin/sh");
  EXPECT_EQ(started.args, (std::vector<std::string>{"-c", "echo ran"}));
  EXPECT_EQ(again.program, "/bin/sh");
  // One sentence in the log, not one per brain.
  const auto first = log.find("brains run without their sandbox on this computer");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("brains run without their sandbox", first + 1), std::string::npos) << log;
  const auto out = in_sandbox("echo ran", missing);
  EXPECT_EQ(out.stdout, "ran\n");
  // A program that is not there is left as it is, so its start fails as it would.
  EXPECT_EQ(in_backstop((tmp / "none").string(), {}, places()).program, (tmp / "none").string());
  EXPECT_EQ(in_backstop("no-such-program-here", {}, places(), "/usr/bin:/bin").program, "no-such-program-here");
}
