// The passkey bar for a drawer tab whose page asked for a passkey: built from
// the tab's address, sent whole, gone when declined or when its tab closes.
#include <gtest/gtest.h>

#include "browser/drawer_commands.hpp"
#include "browser/fake_tabs.hpp"
#include "browser/tab_views.hpp"
#include "keeper/commands.hpp"
#include "keeper/passkey_handoff.hpp"
#include "support/test_support.hpp"

namespace tamlix::browser {
namespace {

using test::FakeTabs;

TEST(PasskeyHosts, TheHostRules) {
  EXPECT_EQ(keeper::normalize_host(" Example.COM "), "example.com");
  EXPECT_EQ(keeper::normalize_host("localhost"), std::nullopt);
  EXPECT_EQ(keeper::normalize_host(".example.com"), std::nullopt);
  EXPECT_EQ(keeper::normalize_host("exa_mple.com"), std::nullopt);
  EXPECT_EQ(keeper::site_of_host("a.b.example.com"), "example.com");
  EXPECT_EQ(keeper::site_of_host("shop.example.co.uk"), "example.co.uk");
  EXPECT_EQ(keeper::site_of_host("www.example.info"), "example.info");
  EXPECT_EQ(keeper::site_of_host("10.0.0.7"), "10.0.0.7");
  EXPECT_EQ(keeper::handoff_return_address("https://example.com/account/Sign-In?next=1#x"), "https://example.com/");
  EXPECT_EQ(keeper::handoff_return_address("https://example.com/shop?x=1"), "https://example.com/shop?x=1");
  EXPECT_EQ(keeper::handoff_return_address("not an address"), "not an address");
}

// The drawer shown with one tab on the address, whose page asks for a passkey.
void tab_asking_for_a_passkey(const char* address) {
  ShowArgs a;
  a.rect = test::slot();
  ASSERT_TRUE(browser_show(a));
  ASSERT_TRUE(open_tab(*core::parse_web_url(address), std::nullopt));
  keeper::passkey_prompt(1, "get");
}

TEST(PasskeyBar, ShownForTheAskingTabAndGoneWhenDeclined) {
  FakeTabs tabs;
  tab_asking_for_a_passkey("https://dash.cloudflare.com/login");
  const core::PasskeyBar bar = keeper::passkey_state();
  EXPECT_EQ(core::json::write_compact(bar),
            R"({"tab":1,"host":"dash.cloudflare.com","url":"https://dash.cloudflare.com/login","op":"get",)"
            R"("stage":"wanted","note":"","platform":"linux","tessmoor":"",)"
            R"("setup":"https://dash.cloudflare.com/profile/authentication"})");
  EXPECT_EQ(tabs.count_events("dovrin://browser-passkey"), 1u);

  ASSERT_TRUE(keeper::browser_passkey_dismiss());
  EXPECT_EQ(keeper::passkey_state().tab, 0u);
  EXPECT_TRUE(tabs.did("run 1 window.__tamlixPasskeyCancel && window.__tamlixPasskeyCancel()"))
      << "the page hears that the passkey was not used";

  keeper::passkey_prompt(1, "create");
  EXPECT_EQ(keeper::passkey_state().op, "create");
  keeper::passkey_forget_tab(2);
  EXPECT_EQ(keeper::passkey_state().tab, 1u) << "another tab's close leaves the bar";
  keeper::passkey_forget_tab(1);
  EXPECT_EQ(keeper::passkey_state().tab, 0u);

  ASSERT_TRUE(open_tab(*core::parse_web_url("file:///tmp/page.html"), std::nullopt));
  keeper::passkey_prompt(2, "get");
  EXPECT_EQ(keeper::passkey_state().tab, 0u) << "no bar for a page that is not on the web";
}

// Safari, its cookie files and Full Disk Access are a Mac's: the bar's Safari
// buttons say so, change nothing and make no sign-in helper.
TEST(PasskeyBar, TheSafariButtonsSayWhySafariCannotHelp) {
  test::IsolatedHome home;
  FakeTabs tabs;
  tab_asking_for_a_passkey("https://github.com/login");
  const std::string before = core::json::write_compact(keeper::passkey_state());
  core::CommandTable table;
  keeper::register_keeper_commands(table);
  for (const char* name : {"browser_passkey_safari", "browser_passkey_bring", "browser_passkey_access"}) {
    const core::RegisteredCommand* command = table.find(name);
    ASSERT_NE(command, nullptr) << name;
    core::Call call;
    call.name = name;
    call.args = core::json::Json::object();
    call.webview_label = "main";
    auto answer = command->body(call);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "Safari isn't on this computer, so a passkey can't go through it") << name;
    EXPECT_EQ(core::json::write_compact(keeper::passkey_state()), before) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(home.data / "helpers")) << "no sign-in helper is made";
  keeper::passkey_forget_tab(1);
}

}  // namespace
}  // namespace tamlix::browser
