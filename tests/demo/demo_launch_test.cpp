// The demo launcher run as the program's `--demo` mode in a test home: what
// it lays out, the copy it starts, and what it leaves alone.
#include "demo/demo_launch.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "core/json_source.hpp"
#include "core/settings.hpp"
#include "demo/demo_instance.hpp"
#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::demo;
using namespace tamlix::test;
namespace fs = std::filesystem;
using core::json::Json;

namespace {

struct Launch {
  TempDir tmp;
  Env env = clean_env(tmp.path());
  fs::path home = env["HOME"];
  fs::path data = fs::path(env["XDG_DATA_HOME"]) / "com.tamlix.app";
  fs::path demo = fs::path(env["XDG_DATA_HOME"]) / "com.tamlix.demo";
  fs::path hq = home / "Tamlix-Demo";
  ChildResult run(std::vector<std::string> args = {"--demo", "--no-tour"}) {
    env.erase("DISPLAY");  // the copy it starts ends at once: no window here
    return run_tamlix(args, env);
  }
};

}  // namespace

TEST(DemoLaunch, PidTextsAndTheDemoSettings) {
  EXPECT_EQ(parse_demo_pid(" 4242\n"), 4242u);
  EXPECT_EQ(parse_demo_pid("+7"), 7u);
  for (const char* bad : {"", "-1", "12x", "++1", "99999999999", " + 3"}) EXPECT_FALSE(parse_demo_pid(bad)) << bad;

  // The demo copy reads its settings as settings, HQ and all.
  TempDir tmp;
  write_all(tmp / "settings.json", demo_settings_text("/h/Tamlix-Demo", "2026-12-28T10:00:00Z"));
  const core::Settings s = core::load_settings(tmp.path(), "/h");
  EXPECT_EQ(s.hq_root, "/h/Tamlix-Demo");
  EXPECT_EQ(s.theme, "dark");
  const std::string text = read_all(tmp / "settings.json");
  EXPECT_TRUE(text.starts_with("{\n  \"hq_root\": \"/h/Tamlix-Demo\",\n  \"tamlix_root\": \"\"")) << text;
}

TEST(DemoLaunch, FromTheCommandLineLaysItAllOutBesideTheOwnersFolder) {
  Launch l;
  fs::create_directories(l.data);
  write_all(l.data / "settings.json", "{\"owner\": true}");
  const auto r = l.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "demo started: HQ " + l.hq.string() + "\n");
  EXPECT_TRUE(is_demo_hq(l.hq));
  for (const char* f : {"settings.json", "setup.json", "report-turns.off", "update-check.off", "demo.json"})
    EXPECT_TRUE(fs::is_regular_file(l.demo / f)) << f;
  const Json demo = Json::parse(read_all(l.demo / "demo.json"));
  EXPECT_EQ(demo["tour"], false);
  EXPECT_EQ(Json::parse(read_all(l.demo / "setup.json"))["completed"], true);
  EXPECT_EQ(read_all(l.data / "settings.json"), "{\"owner\": true}");  // the owner's folder untouched
  // The copy it started wrote its words into the launch log.
  EXPECT_TRUE(eventually([&] { return fs::file_size(l.demo / "logs/demo-launch.log") > 0; }, std::chrono::seconds(30)))
      << "the demo copy wrote nothing to its log";

  // Launching again replaces the demo's own folders, with the tour on.
  write_all(l.hq / "visitor.txt", "x");
  ASSERT_EQ(l.run({"--demo"}).status, 0);
  EXPECT_FALSE(fs::exists(l.hq / "visitor.txt"));
  EXPECT_EQ(Json::parse(read_all(l.demo / "demo.json"))["tour"], true);
  const auto window = l.run({"--no-tour", "--demo"});  // not the demo mode: the window run, which fails here
  EXPECT_NE(window.status, 0);
  EXPECT_EQ(window.out.find("demo started"), std::string::npos);
}

TEST(DemoLaunch, AFolderWithTheDemosNameButNotItsSignIsMovedAside) {
  Launch l;
  fs::create_directories(l.demo);
  write_all(l.demo / "mine.txt", "the owner's");
  fs::create_directories(l.hq);
  write_all(l.hq / "notes.md", "the owner's too");
  ASSERT_EQ(l.run().status, 0);
  std::size_t aside = 0;
  for (const auto& dir : {l.demo.parent_path(), l.home})
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".aside-") != std::string::npos) {
        ++aside;
        EXPECT_TRUE(fs::exists(e.path() / "mine.txt") || fs::exists(e.path() / "notes.md")) << e.path();
      }
  EXPECT_EQ(aside, 2u);
}

TEST(DemoLaunch, AStaleDemoPidOfAnotherProgramSignalsNothing) {
  Launch l;
  ASSERT_EQ(l.run().status, 0);
  // After a reboot the old pid belongs to someone else: a shell, or the
  // owner's own copy of the program.
  WaitingChild other("/bin/cat", {}, {"PATH=/usr/bin:/bin"});
  const std::vector<std::string> owner_env = {"HOME=" + l.home.string(), "PATH=/usr/bin:/bin",
                                              "XDG_DATA_HOME=" + l.env["XDG_DATA_HOME"]};
  WaitingChild owner(program_path(), {"--guard-hook"}, owner_env);
  for (int pid : {other.pid(), owner.pid()}) {
    write_all(l.demo / "demo.pid", std::to_string(pid) + "\n");
    write_all(l.hq / "visitor.txt", "x");
    ASSERT_EQ(l.run().status, 0);
    EXPECT_EQ(::kill(pid, 0), 0) << "pid " << pid << " was signalled";
    EXPECT_EQ(read_all(fmt::format("/proc/{}/stat", pid)).find(") Z"), std::string::npos);
    EXPECT_FALSE(fs::exists(l.hq / "visitor.txt")) << "the demo was not laid out afresh";
  }
}

TEST(DemoLaunch, TheSecondCopyRunsUntilItIsEndedByItsPid) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  XServer x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  Launch l;
  l.env["DISPLAY"] = x.display;
  const auto first = run_tamlix({"--demo", "--no-tour"}, l.env);
  ASSERT_EQ(first.status, 0) << first.err;
  // The copy writes its pid once its set-up has lit the demo.
  std::optional<std::uint32_t> pid;
  const bool lit = eventually([&] {
    std::error_code ec;
    if (!fs::exists(l.demo / "demo.pid", ec)) return false;
    pid = parse_demo_pid(read_all(l.demo / "demo.pid"));
    return pid.has_value();
  }, std::chrono::seconds(120));
  const std::string log = fs::exists(l.demo / "logs/demo-launch.log") ? read_all(l.demo / "logs/demo-launch.log") : "";
  ASSERT_TRUE(lit) << "no demo.pid; the copy's log:\n" << log.substr(0, 3000);
  EXPECT_TRUE(demo_process_alive(*pid, l.demo));
  const std::string board = read_all(l.hq / "STATUS.json");
  EXPECT_NE(board.find("\"" + std::to_string(*pid) + "\""), std::string::npos) << board.substr(0, 400);

  // Shown again while it runs over an intact HQ: nothing is laid out anew.
  write_all(l.hq / "visitor.txt", "kept");
  const std::string seeded = read_all(l.demo / "demo.json");
  ASSERT_EQ(run_tamlix({"--demo"}, l.env).status, 0);
  EXPECT_TRUE(fs::exists(l.hq / "visitor.txt"));
  EXPECT_EQ(read_all(l.demo / "demo.json"), seeded);

  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGTERM), 0);
  EXPECT_TRUE(eventually([&] { return !demo_process_alive(*pid, l.demo); }, std::chrono::seconds(30)))
      << "the demo copy " << *pid << " did not end";
  if (demo_process_alive(*pid, l.demo)) ::kill(static_cast<pid_t>(*pid), SIGKILL);
}
