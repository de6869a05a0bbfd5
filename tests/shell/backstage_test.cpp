// The stage: a program runs on a private display with the desktop programs
// refused, and the run reports what was refused.
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/child.hpp"
#include "support/test_support.hpp"

using namespace tamlix::test;

TEST(Backstage, StageRunUsesAPrivateDisplay) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  TempDir tmp;
  Env env = clean_env(tmp.path());
  env["DISPLAY"] = ":4242";
  env["WAYLAND_DISPLAY"] = "wayland-owner";
  const ChildResult r = run_tamlix(
      {"--backstage", "--", "/bin/sh", "-c",
       "echo \"display=$DISPLAY wayland=${WAYLAND_DISPLAY:-none} stage=$TAMLIX_BACKSTAGE\"; xdg-open x; exit 3"},
      env);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("wayland=none stage=1"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("display=:4242"), std::string::npos) << r.out;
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
  const ChildResult r = run_tamlix({"--backstage", "--", "/bin/sh", "-c", "DISPLAY=:4242 sleep 5; exit 0"}, env);
  EXPECT_EQ(r.status, 78) << r.err;
  EXPECT_NE(r.err.find("was pointed at his own screen and was stopped"), std::string::npos) << r.err;
}

TEST(Backstage, ProgramThatCannotStart) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  TempDir tmp;
  const ChildResult r = run_tamlix({"--backstage", "--", "/nonexistent/program"}, clean_env(tmp.path()));
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("Tamlix backstage: could not start /nonexistent/program: "), std::string::npos) << r.err;
}
