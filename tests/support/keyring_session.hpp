#pragma once
// Runs disabled tests of this very program again inside a D-Bus session of
// their own, under a home made for them: a keyring (an unlocked
// gnome-keyring) or the desktop's calendar service that are never the
// owner's. The test checks that the run passed all the tests it was asked
// to run.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::test {

// `start` runs first inside the session (a shell command line, or empty);
// `tests` is how many tests the filter must run and pass.
inline void run_in_private_session(const std::string& gtest_filter, const std::string& start, int tests) {
  if (std::system("command -v dbus-run-session >/dev/null 2>&1") != 0)
    GTEST_FAIL() << "dbus-run-session is needed (scripts/install-deps installs it)";
  TempDir dir;
  // The session's own bus is the one the tests may use (the test programs
  // otherwise start with no session bus in reach).
  const std::string command = fmt::format(
      "cd '{0}' && env -u DBUS_SESSION_BUS_ADDRESS HOME='{0}' XDG_DATA_HOME='{0}/share' XDG_CONFIG_HOME='{0}/config' "
      "XDG_CACHE_HOME='{0}/cache' XDG_RUNTIME_DIR='{0}' TAMLIX_TEST_SESSION_BUS=1 "
      "dbus-run-session -- sh -c '{3}exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter={2}' "
      "'/proc/{1}/exe' > '{0}/out.txt' 2>&1",
      dir.path().string(), ::getpid(), gtest_filter, start.empty() ? std::string() : start + " && ");
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  const int status = std::system(command.c_str());
  const std::string out = read_all(dir.path() / "out.txt");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find(fmt::format("[  PASSED  ] {} test{}", tests, tests == 1 ? "" : "s")), std::string::npos) << out;
}

inline void run_in_keyring_session(const std::string& gtest_filter, int tests = 1) {
  if (std::system("command -v gnome-keyring-daemon >/dev/null 2>&1") != 0)
    GTEST_FAIL() << "gnome-keyring-daemon is needed (scripts/install-deps installs it)";
  run_in_private_session(gtest_filter, "printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null",
                         tests);
}

}  // namespace tamlix::test
