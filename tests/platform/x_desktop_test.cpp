// His desktop's answers on a display of the test's own (an Xvfb server):
// no window manager names a front window, and a window that does not exist
// is an answer of none, not the end of the process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/x_desktop.hpp"
#include "support/test_support.hpp"

extern char** environ;

using namespace tamlix::platform;

namespace {

// An Xvfb server on a free display, stopped at the end of the test.
struct Server {
  pid_t pid = -1;
  std::string display;
  Server() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
    const int rc = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char buf[16];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (!number.empty()) display = ":" + number.substr(0, number.find('\n'));
  }
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

TEST(XDesktop, AnswersOnADisplayWithoutAWindowManager) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  Server server;
  ASSERT_FALSE(server.display.empty());
  tamlix::test::ScopedEnv display("DISPLAY", server.display);
  const auto any = seconds_since_input(InputSource::any);
  ASSERT_TRUE(any);
  EXPECT_GE(*any, 0.0);
  const auto hardware = seconds_since_input(InputSource::hardware);
  ASSERT_TRUE(hardware);
  EXPECT_GE(*hardware, 0.0);
  EXPECT_EQ(front_window(), std::nullopt);
  EXPECT_EQ(window_pid(0x7fffff), std::nullopt);
  set_front_window(0x7fffff);  // a window that does not exist: nothing happens
  EXPECT_EQ(window_pid(0x7fffff), std::nullopt);
}
