#pragma once
// Runs disabled tests of this very program again inside a D-Bus session of
// their own, under a home made for them: a keyring (an unlocked
// gnome-keyring) or the desktop's calendar service that are never the
// owner's. The test checks that the run passed all the tests it was asked
// to run.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/script_run.hpp"
#include "support/test_support.hpp"

namespace tamlix::test {

// `start` runs first inside the session (a shell command line, or empty);
// `tests` is how many tests the filter must run and pass. The session runs as
// a child of its own process group, so that what it started (the bus, the
// services the bus started, a keyring) goes with it, within a time limit.
inline void run_in_private_session(const std::string& gtest_filter, const std::string& start, int tests) {
  if (std::system("command -v dbus-run-session >/dev/null 2>&1") != 0)
    GTEST_FAIL() << "dbus-run-session is needed (scripts/install-deps installs it)";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  const std::string folder = dir.path().string();
  core::Command c;
  c.program = "dbus-run-session";
  c.args = {"--", "sh", "-c",
            fmt::format("{}exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter={}",
                        start.empty() ? std::string() : start + " && ", gtest_filter),
            std::filesystem::read_symlink("/proc/self/exe").string()};
  c.folder = dir.path();
  // The session's own bus is the one the tests may use (the test programs
  // otherwise start with no session bus in reach).
  c.env_unset = {"DBUS_SESSION_BUS_ADDRESS"};
  c.env_set = {{"HOME", folder},
               {"XDG_DATA_HOME", folder + "/share"},
               {"XDG_CONFIG_HOME", folder + "/config"},
               {"XDG_CACHE_HOME", folder + "/cache"},
               {"XDG_RUNTIME_DIR", folder},
               {"TAMLIX_TEST_SESSION_BUS", "1"}};
  c.errors_with_output = true;
  c.kill_group_on_exit = true;
  const auto run = core::run_script_with_timeout(c, "the private session", 600);
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->success) << (run->exit_code ? fmt::format("the private session exited with {}", *run->exit_code)
                                               : std::string("the private session was ended by a signal"))
                            << ":\n"
                            << run->stdout;
  EXPECT_NE(run->stdout.find(fmt::format("[  PASSED  ] {} test{}", tests, tests == 1 ? "" : "s")), std::string::npos)
      << run->stdout;
}

inline void run_in_keyring_session(const std::string& gtest_filter, int tests = 1) {
  if (std::system("command -v gnome-keyring-daemon >/dev/null 2>&1") != 0)
    GTEST_FAIL() << "gnome-keyring-daemon is needed (scripts/install-deps installs it)";
  run_in_private_session(gtest_filter, "printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null",
                         tests);
}

}  // namespace tamlix::test
