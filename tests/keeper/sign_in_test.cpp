// Refusals before a keeper sign-in starts, and a card pick that the card
// never offered: the keeper is not started for any of them.
#include <gtest/gtest.h>

#include "browser/drawer_commands.hpp"
#include "browser/fake_tabs.hpp"
#include "browser/tab_views.hpp"
#include "keeper/fake_keeper.hpp"
#include "keeper/sign_in.hpp"
#include "keeper/tessmoor_save.hpp"

using namespace tamlix;

TEST(SignInTab, RefusedBeforeTheKeeperStarts) {
  test::FakeTabs tabs;
  browser::ShowArgs a;
  a.rect = test::slot();
  ASSERT_TRUE(browser::browser_show(a));
  ASSERT_TRUE(browser::open_tab(*core::parse_web_url("https://example.com/login"), std::nullopt));

  test::TempDir nobody;
  {
    test::ScopedEnv home("HOME", nobody.path().string());
    EXPECT_EQ(keeper::sign_in_tab(1, "h1", false).error(), "tessmoor isn't installed on this computer.");
  }
  test::FakeKeeper fake;
  test::ScopedEnv home("HOME", fake.home.path().string());
  test::ScopedEnv data("XDG_DATA_HOME", (fake.home.path() / "data").string());
  EXPECT_EQ(keeper::sign_in_tab(7, "h1", false).error(), "that tab is closed");

  (void)browser::with_state([](browser::BrowserState& s) -> core::Result<void> {
    s.tabs[0].protected_tab = true;
    return {};
  });
  EXPECT_EQ(keeper::sign_in_tab(1, "h1", true).error(), "tessmoor doesn't sign in on a protected tab");

  // A pick the tab's card never offered signs nothing in.
  keeper::tessmoor_card_message(1, true, "example.com", R"({"tm":"fill","h":"h1"})");
  keeper::remember_tab_offer(1, "example.com", {"h2"});
  keeper::tessmoor_card_message(1, true, "example.com", R"({"tm":"fill","h":"h1"})");
  keeper::tessmoor_card_message(1, false, "example.com", R"({"tm":"fill","h":"h2"})");
  EXPECT_EQ(fake.starts(), 0u);
}
