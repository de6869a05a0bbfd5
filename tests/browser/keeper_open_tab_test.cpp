// The keeper's goto in a drawer tab: the tab it drives is sent to the address
// and answered once that page has loaded; a tab without its view is closed.
#include <thread>

#include <gtest/gtest.h>

#include "browser/drawer_commands.hpp"
#include "browser/fake_tabs.hpp"
#include "browser/tab_views.hpp"
#include "browser/tool_surface.hpp"

namespace tamlix::browser {
namespace {

using test::FakeTabs;

TEST(KeeperOpenTab, TheDrivenTabLoadsTheAddress) {
  FakeTabs tabs;
  ShowArgs a;
  a.rect = test::slot();
  ASSERT_TRUE(browser_show(a));
  auto opened = open_tab(*core::parse_web_url("https://example.com/"), std::nullopt);
  ASSERT_TRUE(opened);
  // The page finishes loading once the tab was sent there.
  std::thread page([&] {
    if (test::eventually([&] { return tabs.did("load 1 https://example.com/login"); }, std::chrono::seconds(10)))
      note_tab_load(1, LoadPhase::finished, "https://example.com/login");
  });
  auto went = keeper_open_tab(1u, "https://example.com/login");
  page.join();
  ASSERT_TRUE(went) << went.error();
  EXPECT_EQ(*went, 1u);
  const BrowserState s = browser_snapshot();
  EXPECT_EQ(s.tabs[0].url, "https://example.com/login");
  EXPECT_TRUE(s.tabs[0].her);

  {
    std::lock_guard lock(tabs.mutex);
    tabs.views.erase(1);
  }
  auto closed = keeper_open_tab(1u, "https://example.com/other");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "that tab is closed");
}

}  // namespace
}  // namespace tamlix::browser
