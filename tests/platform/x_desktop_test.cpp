// His desktop's answers on a display of the test's own (an Xvfb server):
// no window manager names a front window, and a window that does not exist
// is an answer of none, not the end of the process.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/x_desktop.hpp"
#include "support/test_support.hpp"

using namespace tamlix::platform;

namespace {

using Server = tamlix::test::XServer;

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
