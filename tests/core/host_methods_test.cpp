#include "core/host_methods.hpp"

#include <gtest/gtest.h>

using namespace tamlix::core;

TEST(HostMethods, AnInstalledAppAnswersAsItsOwnAddress) {
  EXPECT_EQ(installed_app_address("com.example.notes"), "zorvapp://com.example.notes/");
  EXPECT_EQ(INSTALLED_APP_NAVIGATE_REFUSED, "use installed_app reopen");
}
