#include "core/script_run.hpp"
#include "core/git.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_all;

namespace {

using Clock = std::chrono::steady_clock;

Command bash(std::string script) {
  Command c;
  c.program = "/bin/bash";
  c.args = {"-c", std::move(script)};
  return c;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gone, or a zombie waiting for whoever adopted it; looked for up to 10 s,
// as the end of a killed child's group can take seconds on a loaded machine.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::string stat = tamlix::test::read_all(fmt::format("/proc/{}/stat", pid));
    auto close = stat.rfind(')');
    if (close != std::string::npos && stat.compare(close, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The pid a child wrote into the file, once it is there; 0 after 20 s.
pid_t pid_in(const std::filesystem::path& file) {
  for (int i = 0; i < 2000; ++i) {
    const std::string text = tamlix::test::read_all(file);
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// The roads a long child takes, each started and followed to its end by the
// thread that starts it.
struct Road {
  const char* name;
  std::function<void(const Command& child)> start_and_wait;
};
const Road kRoads[] = {
    {"the runner, with a long limit", [](const Command& child) { (void)run_script_with_timeout(child, "labeller", 120); }},
    {"a streaming child that dies with its starter",
     [](const Command& child) {
       Command c = child;
       c.dies_with_starter = true;
       auto started = start_piped_child(c);
       if (!started) return;
       for (int fd : {started->input, started->output, started->errors}) ::close(fd);
       (void)::waitpid(started->pid, nullptr, 0);
     }},
    {"a child on a terminal",
     [](const Command& child) {
       auto terminal = sys::open_terminal(24, 80);
       if (!terminal) return;
       auto pid = start_terminal_child(child, terminal->name);
       if (pid) (void)::waitpid(*pid, nullptr, 0);
     }},
};

// A background call as the program makes them, on one of the roads: a child
// that notes its pid and goes on. It keeps no descriptor but its own three,
// so nothing it holds (the test framework's pipe to a program it runs) tells
// whether it is still there, and it takes no hang-up, so only the end of
// its starter can take it.
std::thread background_call(const std::filesystem::path& pid_file, const Road& road = kRoads[0]) {
  return std::thread([pid_file, &road] {
    const std::string script = fmt::format(
        "for fd in /proc/$$/fd/*; do n=${{fd##*/}}; [ \"$n\" -gt 2 ] && eval \"exec $n>&-\"; done 2>/dev/null; "
        "trap '' HUP; echo $$ > '{}'; exec sleep 60",
        pid_file.string());
    road.start_and_wait(bash(script));
  });
}

}  // namespace

// Each case below ends a whole program, so it runs in a program of its own.
TEST(ScriptRunEndsWithTheProgram, AQuitEndsTheChildrenStillRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempDir own;
        std::thread waiter = background_call(own / "pid");
        const pid_t child = pid_in(own / "pid");
        if (child == 0) std::exit(2);
        (void)quit_run(std::chrono::seconds(5));
        // Gone now, with its limit 2 minutes away.
        const bool gone = process_gone(child);
        if (!gone) ::kill(child, SIGKILL);
        waiter.join();
        std::exit(gone ? 0 : 1);
      },
      testing::ExitedWithCode(0), "TAMLIX_DEBUG quitting: ending 1 child program\\(s\\) still running");
}

TEST(ScriptRunEndsWithTheProgram, AProgramKilledOutrightTakesItsChildrenWithIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The program that dies writes where this test can read after it: a folder
  // named by its parent, one for each road.
  const auto folder_of = [](pid_t parent, std::size_t road) {
    return std::filesystem::path(testing::TempDir()) / fmt::format("tamlix-killed-{}-{}", parent, road);
  };
  constexpr std::size_t kCount = std::size(kRoads);
  for (std::size_t r = 0; r < kCount; ++r) std::filesystem::remove_all(folder_of(::getpid(), r));
  // A program of its own for each road, which the kill of the one before
  // never reaches; the checks come after them all.
  for (std::size_t r = 0; r < kCount; ++r) {
    EXPECT_EXIT(
        {
          const std::filesystem::path mine = folder_of(::getppid(), r);
          std::filesystem::create_directories(mine);
          background_call(mine / "pid", kRoads[r]).detach();
          if (pid_in(mine / "pid") == 0) std::exit(2);
          // No quit and no clean-up, as in a crash.
          ::kill(::getpid(), SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), "")
        << kRoads[r].name;
  }
  for (std::size_t r = 0; r < kCount; ++r) {
    const std::filesystem::path folder = folder_of(::getpid(), r);
    const pid_t child = pid_in(folder / "pid");
    EXPECT_NE(child, 0) << kRoads[r].name << ": the killed program's child never started";
    if (child == 0) continue;
    const bool gone = process_gone(child);
    if (!gone) ::kill(child, SIGKILL);
    EXPECT_TRUE(gone) << kRoads[r].name << ": the child outlived the program that started it";
    std::filesystem::remove_all(folder);
  }
}

TEST(ScriptRun, CollectsBothOutputsAndTheExitStatus) {
  struct Case {
    const char* script;
    const char* out;
    const char* err;
    bool success;
    std::optional<int> code;
  };
  const Case cases[] = {
      {"echo out; echo err >&2", "out\n", "err\n", true, 0},
      {"echo partial; exit 4", "partial\n", "", false, 4},
      {"kill -9 $$", "", "", false, std::nullopt},  // ended by a signal
      {"cat; echo done", "done\n", "", true, 0},  // standard input is empty
      {"printf 'a\\xffb'", "a\uFFFDb", "", true, 0},
  };
  for (const auto& c : cases) {
    auto r = run_script_with_timeout(bash(c.script), "case", 20);
    ASSERT_TRUE(r.has_value()) << c.script << ": " << r.error();
    EXPECT_EQ(r->stdout, c.out) << c.script;
    EXPECT_EQ(r->stderr, c.err) << c.script;
    EXPECT_EQ(r->success, c.success) << c.script;
    EXPECT_EQ(r->exit_code, c.code) << c.script;
  }
}

// The child holds /dev/null on its standard input when it is given none, and
// nowhere else: not as a descriptor of its own that every program it starts
// inherits in turn. (What this test's own starter left open, and not
// close-on-exec, reaches the child as it is.)
TEST(ScriptRun, TheChildHoldsNoCopyOfNullBesidesItsStandardInput) {
  std::string inherited;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int n = std::stoi(entry.path().filename().string());
    std::error_code ec;
    if (n > 2 && std::filesystem::read_symlink(entry.path(), ec) == "/dev/null" && (::fcntl(n, F_GETFD) & FD_CLOEXEC) == 0)
      inherited += fmt::format("{}\n", n);
  }
  const std::string list =
      "cd /proc/$$/fd && for n in $(ls | sort -n); do [ \"$(readlink \"$n\")\" = /dev/null ] && echo \"$n\"; done; true";
  struct Case {
    std::optional<std::string> input;
    std::string held;
  } cases[] = {{std::nullopt, "0\n" + inherited}, {"x", inherited}};
  for (const auto& c : cases) {
    auto command = bash(list);
    command.input = c.input;
    auto r = run_script_with_timeout(command, "descriptors", 20);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->stdout, c.held) << "descriptors on /dev/null, with input " << c.input.has_value();
  }
}

TEST(ScriptRun, DrainsMoreThanAPipeBufferOnBothOutputs) {
  auto r = run_script_with_timeout(
      bash("head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2"), "big", 30);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->stdout, std::string(300000, 'a'));
  EXPECT_EQ(r->stderr, std::string(300000, 'b'));
}

TEST(ScriptRun, FeedsStandardInputWhenGiven) {
  auto echo = bash("cat; echo end");
  echo.input = std::string(200000, 'q') + "\n";
  auto r = run_script_with_timeout(echo, "stdin", 30);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout, std::string(200000, 'q') + "\nend\n");
  // A child that never reads its input still ends, and so does the run.
  auto deaf = bash("echo quick");
  deaf.input = std::string(1 << 20, 'x');
  auto quick = run_script_with_timeout(deaf, "deaf", 30);
  ASSERT_TRUE(quick.has_value()) << quick.error();
  EXPECT_EQ(quick->stdout, "quick\n");
}

TEST(ScriptRun, StreamsStandardOutputPieceByPieceWhenAsked) {
  // The second line is printed only once the first has been handed over.
  TempDir dir;
  const auto flag = dir / "first-seen";
  auto child = bash(fmt::format("echo first; for i in $(seq 500); do [ -e '{}' ] && break; sleep 0.01; done; "
                                "[ -e '{}' ] && echo second || echo late; "
                                "echo err >&2",
                                flag.string(), flag.string()));
  std::string streamed;
  child.on_output = [&](std::string_view bytes) {
    streamed += bytes;
    if (streamed == "first\n") write_all(flag, "");
  };
  auto r = run_script_with_timeout(child, "stream", 30);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(streamed, "first\nsecond\n");
  EXPECT_EQ(r->stdout, "") << "streamed output is not kept as well";
  EXPECT_EQ(r->stderr, "err\n");
}

TEST(ScriptRun, RunsInItsOwnGroupAndFolder) {
  TempDir dir;
  Command c = bash("echo $$; cut -d' ' -f5 /proc/$$/stat; pwd -P");
  c.folder = dir.path();
  auto r = run_script_with_timeout(c, "group", 20);
  ASSERT_TRUE(r.has_value()) << r.error();
  std::istringstream lines(r->stdout);
  std::string pid, pgid, pwd;
  std::getline(lines, pid);
  std::getline(lines, pgid);
  std::getline(lines, pwd);
  EXPECT_EQ(pid, pgid);
  EXPECT_EQ(pwd, std::filesystem::canonical(dir.path()).string());
}

TEST(ScriptRun, OnRequestStaysInOurGroup) {
  Command c = bash("cut -d' ' -f5 /proc/$$/stat");
  c.own_group = false;
  auto r = run_script_with_timeout(c, "group", 20);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(std::string(trim_text(r->stdout)), std::to_string(::getpgrp()));
}

TEST(ScriptRun, ChildGetsItsOwnEnvironmentAndOursStays) {
  ScopedEnv keep("TAMLIX_T_KEEP", "parent");
  ScopedEnv drop("TAMLIX_T_DROP", "parent");
  ScopedEnv fresh("TAMLIX_T_NEW", std::nullopt);
  Command c = bash("echo \"$TAMLIX_T_KEEP|${TAMLIX_T_DROP-unset}|$TAMLIX_T_NEW|${HOME:+home}\"");
  c.env_unset = {"TAMLIX_T_DROP"};
  c.env_set = {{"TAMLIX_T_NEW", "x"}, {"TAMLIX_T_KEEP", "first"}, {"TAMLIX_T_KEEP", "child"}};
  auto r = run_script_with_timeout(c, "env", 20);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout, "child|unset|x|home\n");
  EXPECT_STREQ(std::getenv("TAMLIX_T_KEEP"), "parent");
  EXPECT_EQ(std::getenv("TAMLIX_T_NEW"), nullptr);

  Command empty = bash("env | grep -v '^_=\\|^PWD=\\|^SHLVL=' | sort");
  empty.inherit_env = false;
  empty.env_set = {{"ONLY", "this"}};
  r = run_script_with_timeout(empty, "env", 20);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout, "ONLY=this\n");
}

TEST(ScriptRun, FindsBareNamesOnTheChildsPath) {
  Command c;
  c.program = "echo";
  c.args = {"found"};
  auto r = run_script_with_timeout(c, "echo", 20);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout, "found\n");

  c.env_set = {{"PATH", "relative/bin:/nonexistent"}};
  EXPECT_EQ(run_script_with_timeout(c, "echo", 20).error(), "could not run echo: No such file or directory (os error 2)");
}

TEST(ScriptRun, StartFailuresSayWhy) {
  Command missing;
  missing.program = "/nonexistent/tool";
  EXPECT_EQ(run_script_with_timeout(missing, "tool", 5).error(),
            "could not run tool: No such file or directory (os error 2)");
  Command no_folder = bash("true");
  no_folder.folder = "/nonexistent/folder";
  EXPECT_EQ(run_script_with_timeout(no_folder, "pause.sh", 5).error(),
            "could not run pause.sh: No such file or directory (os error 2)");
}

TEST(ScriptRun, ZeroLimitStopsTheChildAtOnce) {
  auto start = Clock::now();
  auto r = run_script_with_timeout(bash("sleep 20"), "slow.sh", 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "slow.sh didn't answer in 0 s and was stopped");
  EXPECT_LT(seconds_since(start), 5.0);
}

TEST(ScriptRun, TheLimitKillsTheWholeGroup) {
  TempDir dir;
  auto pid_file = dir / "pid";
  auto start = Clock::now();
  auto r = run_script_with_timeout(bash(fmt::format("sleep 60 & echo $! > '{}'; wait", pid_file.string())), "git", 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "git didn't answer in 1 s and was stopped");
  EXPECT_LT(seconds_since(start), 10.0);
  pid_t grandchild = std::stoi(tamlix::test::read_all(pid_file));
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(ScriptRun, AGrandchildHoldingThePipesDoesNotHoldTheCaller) {
  // The script ends at once, but the sleep it leaves behind keeps both pipes
  // open: the run ends with the script, with all it wrote before it exited.
  auto start = Clock::now();
  auto r = run_script_with_timeout(bash("sleep 60 & echo $! >&2; head -c 300000 /dev/zero | tr '\\0' a; exit 3"),
                                   "kick", 20);
  double took = seconds_since(start);
  ASSERT_TRUE(r.has_value()) << r.error();
  pid_t grandchild = std::stoi(r->stderr);
  EXPECT_EQ(::kill(grandchild, 0), 0);  // left running: nobody asked for it to go
  ::kill(grandchild, SIGKILL);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->stdout, std::string(300000, 'a'));
  EXPECT_LT(took, 10.0);  // not held until the 20 s limit (the load of a parallel test run may slow it)
}

TEST(ScriptRun, OnRequestTheGroupGoesWithTheChild) {
  Command c = bash("sleep 60 & echo $!");
  c.kill_group_on_exit = true;
  auto start = Clock::now();
  auto r = run_script_with_timeout(c, "kick", 20);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->success);
  EXPECT_LT(seconds_since(start), 10.0);
  pid_t grandchild = std::stoi(r->stdout);
  const bool gone = process_gone(grandchild);
  if (!gone) ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(gone);
}

TEST(ScriptRun, OutputBeyondTheCapIsDrainedAndDropped) {
  struct Case {
    std::optional<std::size_t> cap;  // none: the default
    std::size_t written;
  };
  const Case cases[] = {{100'000, 1'000'000}, {std::nullopt, kDefaultOutputCap + 70'000}};
  for (const auto& c : cases) {
    Command command = bash(fmt::format("head -c {0} /dev/zero | tr '\\0' a; head -c {0} /dev/zero | tr '\\0' b >&2; "
                                       "echo done",
                                       c.written));
    if (c.cap) command.output_cap = *c.cap;
    const std::size_t cap = c.cap.value_or(16u * 1024 * 1024);
    testing::internal::CaptureStderr();
    auto r = run_command_bytes(command, "chatty", 60);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->out, std::string(cap, 'a'));
    EXPECT_EQ(r->err, std::string(cap, 'b'));
    EXPECT_EQ(log, fmt::format("TAMLIX_DEBUG chatty: kept the first {0} bytes of its standard output; dropped the rest\n"
                               "TAMLIX_DEBUG chatty: kept the first {0} bytes of its standard error; dropped the rest\n",
                               cap));
  }
  auto r = run_command_bytes(bash("echo small"), "quiet", 20);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "small\n");
}

TEST(ScriptRun, ChildGetsDefaultSignalHandling) {
  // An ignored SIGPIPE here must not make `yes` in the child run on.
  struct sigaction ignore{}, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  auto r = run_script_with_timeout(bash("yes | head -n 1 >/dev/null; echo ${PIPESTATUS[0]}"), "pipe", 20);
  ::sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->stdout, "141\n");
}

TEST(BashPath, PrefersBinBashThenAbsolutePathEntries) {
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  write_all(dir / "bin" / "bash", "");
  EXPECT_EQ(bash_path_in(dir / "bin" / "bash", std::nullopt), (dir / "bin" / "bash").string());
  std::string path_var = "bin:" + (dir / "bin").string();
  EXPECT_EQ(bash_path_in(dir / "nope", path_var), (dir / "bin" / "bash").string());
  EXPECT_EQ(bash_path_in(dir / "nope", std::string_view("bin:/nonexistent")),
            "/nonexistent/no-usable-bash (no bash at /bin/bash or on PATH)");
  EXPECT_EQ(bash_path_in(dir / "nope", std::nullopt), "/nonexistent/no-usable-bash (no bash at /bin/bash or on PATH)");
  EXPECT_EQ(bash_path(), "/bin/bash");
}

class Git : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv no_global{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
};

TEST_F(Git, CommandCarriesTheNoPromptSettings) {
  Command c = git_command("/repo", {"status"}, {{"GIT_DIR", "/x"}});
  EXPECT_EQ(c.args, (std::vector<std::string>{"-c", "core.quotepath=false", "-c", "core.sshCommand=ssh", "-c",
                                              "core.fsmonitor=false", "status"}));
  EXPECT_EQ(c.folder, std::filesystem::path("/repo"));
  EXPECT_EQ(c.env_set, (std::vector<std::pair<std::string, std::string>>{
                           {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", "/usr/bin/false"}, {"GIT_DIR", "/x"}}));
}

TEST_F(Git, RunsInTheRepositoryAndReportsFailuresInOneSentence) {
  auto repo = dir / "repo";
  std::filesystem::create_directories(repo);
  auto init = run_git_timed(repo, {"init", "-q"}, 60);
  ASSERT_TRUE(init.has_value()) << init.error();
  ASSERT_TRUE(init->success) << init->stderr;

  write_all(repo / "caf\xC3\xA9.txt", "x");
  auto status = run_git_timed(repo, {"status", "--porcelain"}, 60);
  ASSERT_TRUE(status && status->success) << (status ? status->stderr : status.error());
  EXPECT_EQ(status->stdout, "?? caf\xC3\xA9.txt\n") << "a name is shown as written, not quoted";

  const std::vector<std::string> verify{"rev-parse", "--verify", "HEAD"};
  auto head = run_git_timed(repo, verify, 60);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_FALSE(head->success);
  const std::string said = git_error_text(verify, head->stderr);
  EXPECT_TRUE(said.starts_with("git rev-parse --verify HEAD: fatal:")) << said;
  EXPECT_FALSE(said.ends_with("\n"));
}

TEST(GitErrorText, JoinsArgumentsAndTrimsGitsWords) {
  EXPECT_EQ(git_error_text({"push", "tamlix-hub"}, "  fatal: no route\n\n"), "git push tamlix-hub: fatal: no route");
  EXPECT_EQ(git_error_text({}, ""), "git : ");
}
