// The stage: a program runs on a private display with the desktop programs
// refused, and the run reports what was refused.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::test;

TEST(Backstage, StageRunUsesAPrivateDisplay) {
  // The stage needs this virtual display server, so a machine without it skips the test instead of
  // failing it.
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  TempDir tmp;
  Env env = clean_env(tmp.path());
  // Made-up values, easy to recognise in the output if they leaked through to the program.
  env["DISPLAY"] = ":4242";
  env["WAYLAND_DISPLAY"] = "wayland-owner";
  // The shell carries on after the refused xdg-open, and its exit status of 3 must come back as
  // the status of the whole run.
  const ChildResult r = run_tamlix(
      {"--backstage", "--", "/bin/sh", "-c",
       "echo \"display=$DISPLAY wayland=${WAYLAND_DISPLAY:-none} stage=$TAMLIX_BACKSTAGE\"; xdg-open x; exit 3"},
      env);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("wayland=none stage=1"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("display=:4242"), std::string::npos) << r.out;
  // The refusal is told twice: by the refused command itself, and in the summary of the run
  // checked next.
  EXPECT_NE(r.err.find("Tamlix backstage: xdg-open reaches his desktop"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Tamlix backstage: this run tried, and was refused: refused program xdg-open\n"),
            std::string::npos)
      << r.err;
}

TEST(Backstage, ProgramPointedBackAtTheOwnersDisplayIsStopped) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  TempDir tmp;
  Env env = clean_env(tmp.path());
  env["DISPLAY"] = ":4242";
  // The sleep keeps the misdirected program alive long enough to be noticed. Left alone the shell
  // would end with 0, so a status of 78 shows that the run was stopped.
  const ChildResult r = run_tamlix({"--backstage", "--", "/bin/sh", "-c", "DISPLAY=:4242 sleep 5; exit 0"}, env);
  EXPECT_EQ(r.status, 78) << r.err;
  EXPECT_NE(r.err.find("was pointed at his own screen and was stopped"), std::string::npos) << r.err;
}

TEST(Backstage, ProgramThatCannotStart) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  TempDir tmp;
  const ChildResult r = run_tamlix({"--backstage", "--", "/nonexistent/program"}, clean_env(tmp.path()));
  // 127 is also what a shell returns for a command it cannot find.
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("Tamlix backstage: could not start /nonexistent/program: "), std::string::npos) << r.err;
}

TEST(Backstage, UsageForms) {
  TempDir tmp;
  // Covers a missing program, a missing "--", an unknown option, and values that are absent, not
  // numbers, negative or not whole. These are turned down before anything is started, so the test
  // does not need Xvfb.
  const std::vector<std::vector<std::string>> forms = {
      {"--backstage"},
      {"--backstage", "--"},
      {"--backstage", "/bin/true"},
      {"--backstage", "--desktop", "--idle"},
      {"--backstage", "--desktop", "--idle", "--", "/bin/true"},
      {"--backstage", "--idle", "soon", "--", "/bin/true"},
      {"--backstage", "--idle", "-5", "--", "/bin/true"},
      {"--backstage", "--max-wait"},
      {"--backstage", "--max-wait", "--", "/bin/true"},
      {"--backstage", "--desktop", "--max-wait", "1.5", "--", "/bin/true"},
      {"--backstage", "--quiet", "--", "/bin/true"},
      {"--backstage", "--desktop", "--"},
  };
  for (const auto& form : forms) {
    const ChildResult r = run_tamlix(form, clean_env(tmp.path()));
    EXPECT_EQ(r.status, 2) << form.size() << " " << form.back();
    EXPECT_TRUE(r.err.starts_with("usage:\n  tamlix --backstage -- <program> [args]")) << r.err;
    EXPECT_NE(r.err.find("\n  tamlix --backstage --idle                         seconds since his last key, click or "
                         "move\n"),
              std::string::npos)
        << r.err;
    // The usage text goes to stderr only, so a caller reading the program's output does not get it
    // mixed in.
    EXPECT_EQ(r.out, "");
  }
}

TEST(Backstage, LeaseWaitsForAtLeastTwoMinutesOfIdleness) {
  TempDir tmp;
  // "+30" is accepted as a number but raised to 120, as the message shows. A longest wait of 0
  // gives up after the first look, without a line about waiting.
  const ChildResult r = run_tamlix(
      {"--backstage", "--desktop", "--idle", "+30", "--max-wait", "0", "--", "/bin/sh", "-c", "echo ran"},
      clean_env(tmp.path()));
  EXPECT_EQ(r.status, 75) << r.err;
  EXPECT_EQ(r.err, "Tamlix backstage: he was not idle for 120 s in 0 s; nothing ran.\n");
  EXPECT_EQ(r.out, "");
  // The lock file is created even when nothing ran in the end.
  EXPECT_TRUE(std::filesystem::exists(tmp / "cache/com.tamlix.backstage/desktop.lock"));
}

TEST(Backstage, LeaseWaitsBehindAnotherDesktopTest) {
  TempDir tmp;
  const Env env = clean_env(tmp.path());
  std::filesystem::create_directories(tmp / "cache/com.tamlix.backstage");
  const int held = ::open((tmp / "cache/com.tamlix.backstage/desktop.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  // Plays the other desktop test by holding the lock on the same file. It is let go only after the
  // run has returned, so the run finds it taken throughout.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const ChildResult r =
      run_tamlix({"--backstage", "--desktop", "--idle", "200", "--max-wait", "1", "--", "/bin/sh", "-c", "echo ran"},
                 env);
  ::close(held);
  EXPECT_EQ(r.status, 75) << r.err;
  // 200 is above the two-minute minimum and is used as given. The first line also names the other
  // holder, and the wait of 1 s then runs out.
  EXPECT_EQ(r.err,
            "Tamlix backstage: waiting until he has been idle 200 s (now 0 s), behind another desktop test.\n"
            "Tamlix backstage: he was not idle for 200 s in 1 s; nothing ran.\n");
  EXPECT_EQ(r.out, "");
}

TEST(Backstage, AGivenLogIsLeftToTheCaller) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  TempDir tmp;
  Env env = clean_env(tmp.path());
  env["TAMLIX_BACKSTAGE_LOG"] = (tmp / "mine.log").string();
  const ChildResult r = run_tamlix({"--backstage", "--", "/bin/sh", "-c", "xdg-open x; exit 0"}, env);
  // The same kind of refusal as in the first test, but with a log given by the caller the summary
  // is not printed and the file is left in place for the caller to read.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("this run tried"), std::string::npos) << r.err;
  EXPECT_TRUE(read_all(tmp / "mine.log").ends_with(" refused program xdg-open\n"));
}

TEST(Backstage, TheRunsOwnLogIsRemoved) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  TempDir tmp;
  const ChildResult r =
      run_tamlix({"--backstage", "--", "/bin/sh", "-c", "open a; cliclick b; open c; exit 0"}, clean_env(tmp.path()));
  EXPECT_EQ(r.status, 0) << r.err;
  // "open" was refused twice but is named once, the names are in alphabetical order, and the
  // arguments are left out.
  EXPECT_NE(r.err.find("Tamlix backstage: this run tried, and was refused: refused program cliclick; refused program "
                       "open\n"),
            std::string::npos)
      << r.err;
  // Looks through the whole cache folder, because the run's own log has a name that starts with
  // "refused-" and must be gone once the summary is printed.
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp / "cache/com.tamlix.backstage"))
    EXPECT_FALSE(e.path().filename().string().starts_with("refused-")) << e.path();
}
