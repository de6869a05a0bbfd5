// The keeper reads a tab's live address through the drawer's views, and the
// page-bytes reads say plainly when this run's views cannot hand them over.
#include <chrono>

#include <gtest/gtest.h>

#include "browser/fake_tabs.hpp"
#include "core/tab_port.hpp"
#include "keeper/web_views.hpp"

using namespace tamlix;

TEST(KeeperTabUrl, WritesTheLiveAddressOutAgainOrNothing) {
  test::FakeTabs tabs;
  struct Case {
    const char* shown;
    std::optional<std::string> url;
  } cases[] = {
      {"HTTPS://Example.COM:443/sign/../in?x=1", "https://example.com/in?x=1"},
      {"http://localhost:8080/login", "http://localhost:8080/login"},
      {"", std::nullopt},
      {"not an address", std::nullopt},
      {"https://bad host/", std::nullopt},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(tabs.mutex);
      tabs.urls[7] = c.shown;
    }
    EXPECT_EQ(keeper::tab_url(7), c.url) << c.shown;
  }
  EXPECT_EQ(keeper::tab_url(8), std::nullopt);
}

TEST(KeeperTabUrl, NoBrowserNoAddress) {
  EXPECT_EQ(keeper::tab_url(1), std::nullopt);
  auto bytes = core::tab_main_resource(1, std::chrono::seconds(1));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "there is no browser in this run");
}

TEST(KeeperTabUrl, ViewsWithoutPageBytesSaySo) {
  // The fake tabs give no page bytes, as a window layer that cannot.
  test::FakeTabs tabs;
  auto bytes = core::tab_main_resource(1, std::chrono::seconds(1));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "there is no browser in this run");
}
