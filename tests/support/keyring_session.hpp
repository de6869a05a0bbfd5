#pragma once
// Runs one disabled test of this very program again inside a D-Bus session
// of its own with an unlocked gnome-keyring, under a home made for it: a
// keyring that is never the owner's. The answer is that run's output, after
// the test has checked that it passed.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::test {

inline void run_in_keyring_session(const std::string& gtest_filter) {
  if (std::system("command -v dbus-run-session >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null 2>&1") != 0)
    GTEST_FAIL() << "dbus-run-session and gnome-keyring-daemon are needed (scripts/install-deps installs them)";
  TempDir dir;
  const std::string command = fmt::format(
      "cd '{0}' && env -u DBUS_SESSION_BUS_ADDRESS HOME='{0}' XDG_DATA_HOME='{0}/share' XDG_RUNTIME_DIR='{0}' "
      "dbus-run-session -- sh -c 'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
      "exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter={2}' "
      "'/proc/{1}/exe' > '{0}/out.txt' 2>&1",
      dir.path().string(), ::getpid(), gtest_filter);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  const int status = std::system(command.c_str());
  const std::string out = read_all(dir.path() / "out.txt");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace tamlix::test
