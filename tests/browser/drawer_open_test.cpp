#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/browser_state.hpp"
#include "browser/drawer_commands.hpp"
#include "browser/drawer_setup.hpp"
#include "browser/fake_tabs.hpp"
#include "core/handoff.hpp"
#include "support/fake_window.hpp"
#include "window/pages.hpp"

namespace tamlix::browser {
namespace {

struct Front {
  const char* what;
  std::optional<bool> active_by_her;  // none: no tab at all
  bool new_tab = false;
  bool queued_in_new_tab = false;
};

// What was queued for the drawer page, oldest first.
std::vector<PendingOpen> queued() {
  std::vector<PendingOpen> all;
  while (auto next = browser_take_pending()) all.push_back(*next);
  return all;
}

TEST(DrawerOpen, HerOwnTabTakesTheAddressAndHisIsNeverReplaced) {
  const std::vector<Front> cases = {
      {"her tab in front", true, false, false},
      {"her tab in front, a new tab asked for", true, true, true},
      {"his tab in front", false, false, true},
      {"no tab yet", std::nullopt, false, true},
  };
  for (const Front& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeTabs tabs;
    test::FakeWindow window;
    window.open_labels.insert("main");
    window::her_page_shown() = true;
    fill_drawer_hooks();
    if (c.active_by_her) {
      ASSERT_TRUE(with_state([&](BrowserState& s) -> Result<void> {
        s.active = TAMLIX_TRY(add_tab_record(s, *c.active_by_her));
        return {};
      }));
    }
    const auto opened = core::open_in_drawer("example.org/page", c.new_tab);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->url, "https://example.org/page");
    const auto pending = queued();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].url, "https://example.org/page");
    EXPECT_EQ(pending[0].newTab, c.queued_in_new_tab);
    EXPECT_EQ(pending[0].ticket, opened->sequence);
    // Her page shows the drawer already: it is shown there, not navigated away from.
    std::lock_guard lock(window.mutex);
    EXPECT_EQ(window.done, (std::vector<std::string>{"open main ", "emit dovrin://browse null"}));
    window::her_page_shown() = false;
  }
}

TEST(DrawerOpen, ABlankAddressShowsTheDrawerAndAnotherPageGoesToHers) {
  test::FakeTabs tabs;
  test::FakeWindow window;
  fill_drawer_hooks();
  EXPECT_EQ(core::open_in_drawer("https://example.org/", false).error(), "the main window is not open");
  // It waits for the drawer page all the same, which takes it once a main window shows it.
  EXPECT_EQ(queued().size(), 1u);
  window.open_labels.insert("main");
  window::her_page_shown() = false;
  window::browser_page_shown() = false;
  const auto shown = core::open_in_drawer("   ", false);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->url, "");
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(browser_snapshot().open);
  EXPECT_EQ(core::open_in_drawer("ftp://example.org/", false).error().rfind("the browser only opens web addresses", 0), 0u);
  std::lock_guard lock(window.mutex);
  // Not on a page with the drawer: her page is brought up, which takes what waits.
  EXPECT_EQ(window.done, (std::vector<std::string>{"open main ", "emit dovrin://navigate {\"route\":\"#/dovrin\"}"}));
}

}  // namespace
}  // namespace tamlix::browser
