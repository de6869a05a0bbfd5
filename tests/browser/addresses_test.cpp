/*
 * Checks how the drawer's browser turns typed text into addresses and decides what a tab, a frame
 * or a pop-up may load, with FakeTabs in place of real web views. The policies answer at once, but
 * the tabs, loads and app listings they cause may arrive later, so the tests poll for them.
 * Clicks, frame times, pop-up numbers and kept http hosts are held outside the test bodies, so the
 * order of calls matters and a click can be left over from another test. Tab 1 is the one that a
 * test's first successful browser_show opens.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "browser/addresses.hpp"
#include "browser/drawer_commands.hpp"
#include "browser/fake_tabs.hpp"
#include "browser/navigation.hpp"
#include "core/handoff.hpp"
#include "support/test_support.hpp"
#include "turn/heard_events.hpp"

namespace tamlix::browser {
namespace {

using test::FakeTabs;

// Folds both outcomes into one string, with "! " in front of a refusal, so one table can hold
// addresses and error sentences side by side.
std::string typed(std::string_view text) {
  auto url = address_to_url(text);
  return url ? url->text() : "! " + url.error();
}

TEST(Addresses, TypedTextBecomesOneWebAddressOrASentence) {
  FakeTabs tabs;
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {"example.com", "https://example.com/"},
      {"  example.com  ", "https://example.com/"},
      {"localhost", "http://localhost/"},
      {"localhost:3000", "http://localhost:3000/"},
      {"LOCALHOST:3000", "http://localhost:3000/"},
      {"127.0.0.1", "http://127.0.0.1/"},
      {"10.0.0.2:8080", "https://10.0.0.2:8080/"},
      {"192.168.1.20", "https://192.168.1.20/"},
      {"foo", "https://www.google.com/search?q=foo"},
      {"tel:123", "https://www.google.com/search?q=tel%3A123"},
      {"what is 2.5?", "https://www.google.com/search?q=what+is+2.5%3F"},
      {"cats and dogs", "https://www.google.com/search?q=cats+and+dogs"},
      {"a+b c", "https://www.google.com/search?q=a%2Bb+c"},
      {"http://example.com", "http://example.com/"},
      {"javascript:alert(1)", "! the browser only opens web addresses, not javascript:"},
      {"mailto:x", "! the browser only opens web addresses, not mailto:"},
      {"about:blank", "! the browser only opens web addresses, not about:"},
      {"zorvstore://x", "! the browser only opens web addresses, not zorvstore:"},
      {"https://ipc.localhost/x", "! that address is part of Tamlix itself, not a web page"},
      {"https://", "! not a web address: empty host"},
      {"", "! no address"},
      {"   ", "! no address"},
      {"zorvapp://notes/", "zorvapp://notes/"},
  };
  for (const Case& c : cases) EXPECT_EQ(typed(c.text), c.want) << c.text;
  // The limit counts bytes: "e." and 4094 more make 4096, which pass, and one more is refused. The
  // start alone is compared because the full address is so long.
  EXPECT_EQ(typed("e." + std::string(4094, 'x')).substr(0, 8), "https://") << "4096 bytes are still taken";
  EXPECT_EQ(typed("e." + std::string(4095, 'x')), "! that address is too long");
  // The accented letter is two bytes in UTF-8, and each is percent-encoded separately.
  EXPECT_EQ(typed("caf\xC3\xA9 menu"), "https://www.google.com/search?q=caf%C3%A9+menu");
}

TEST(Addresses, OriginsDomainsAndLocalHosts) {
  EXPECT_EQ(core::page_origin(""), "");
  EXPECT_EQ(core::page_origin("nonsense"), "(not an address)");
  EXPECT_EQ(core::page_origin("mailto:x"), "mailto:");
  EXPECT_EQ(core::page_origin("https://example.com:8443/x"), "https://example.com:8443");
  // 443 is the default port of https and is left out of the origin, while 8443 has to stay because
  // it makes a different origin.
  EXPECT_EQ(core::page_origin("https://example.com:443/x"), "https://example.com");
  // A trailing dot and the case of letters make no difference, but a match has to begin at a dot,
  // so notgoogle.com is not inside google.com.
  EXPECT_TRUE(core::host_in_domain("google.com.", "google.com"));
  EXPECT_TRUE(core::host_in_domain("Accounts.Google.com", "google.com"));
  EXPECT_FALSE(core::host_in_domain("notgoogle.com", "google.com"));
  // A name without a dot matches here as a label in the middle of the host, not just at its end.
  EXPECT_TRUE(core::host_in_domain("shop.bank.example", "bank"));
  // These sit inside the local ranges, and the next list steps just past them: the shared range
  // starting at 100.64 ends at 100.127, and the private one starting at 172.16 ends at 172.31. The
  // bare word "local" is not a local host, though printer.local is.
  for (const char* local : {"[::1]", "printer.local", "100.100.1.1", "a.localhost", "172.16.0.1", "169.254.1.1"})
    EXPECT_TRUE(is_local_host(local)) << local;
  for (const char* outside : {"100.128.0.1", "172.32.0.1", "", "local", "example.com", "::2"})
    EXPECT_FALSE(is_local_host(outside)) << outside;
  EXPECT_TRUE(is_app_host(*core::parse_web_url("https://ipc.localhost/")));
  // Names below zorvapp.localhost count as the application's own too; other names under localhost
  // do not.
  EXPECT_TRUE(is_app_host(*core::parse_web_url("https://x.zorvapp.localhost/")));
  EXPECT_FALSE(is_app_host(*core::parse_web_url("https://example.localhost/")));
}

TEST(Addresses, PlainHttpIsUpgradedUnlessLocalOrKept) {
  FakeTabs tabs;
  // Gives "none" when the address should stay as it is, which covers local hosts, addresses
  // already on https and hosts kept on http.
  auto secure = [](const char* text) {
    auto s = secure_origin(*core::parse_web_url(text));
    return s ? s->text() : std::string("none");
  };
  // Port 80 is dropped, since keeping it would send https to the http port. Another explicit port,
  // such as 8080, is carried over.
  EXPECT_EQ(secure("http://example.com:80/a"), "https://example.com/a");
  EXPECT_EQ(secure("http://example.com:8080/a"), "https://example.com:8080/a");
  EXPECT_EQ(secure("http://localhost:8080/"), "none");
  EXPECT_EQ(secure("http://printer.local/"), "none");
  EXPECT_EQ(secure("https://example.com/"), "none");
  // Keeping goes by host, not by full address: the front page is kept here and /b is then left on
  // http as well. It has to follow the checks above, which expect example.com to be upgraded.
  keep_http_host(*core::parse_web_url("http://example.com/"));
  EXPECT_EQ(secure("http://example.com/b"), "none");
}

TEST(Addresses, AVideoReloadsAtItsSecond) {
  // The old t is taken out and the new one added at the end, so t=10s becomes t=95s after list=x.
  // At second 0 no t is written at all.
  EXPECT_EQ(watch_at("https://www.youtube.com/watch?v=abc&t=10s&list=x", 95),
            "https://www.youtube.com/watch?v=abc&list=x&t=95s");
  EXPECT_EQ(watch_at("https://m.youtube.com/watch?v=abc&t=10s", 0), "https://m.youtube.com/watch?v=abc");
  EXPECT_FALSE(watch_at("https://www.youtube.com/shorts/abc", 5));
  EXPECT_FALSE(watch_at("https://vimeo.com/watch?v=abc", 5));
  // Both the domain and the cookie's name have to fit: SID on youtube.com fails on the domain, and
  // NID on google.com fails on the name.
  EXPECT_TRUE(google_sign_in_cookie(".google.com", "__Secure-1PSIDTS"));
  EXPECT_TRUE(google_sign_in_cookie("accounts.google.com", "SID"));
  EXPECT_FALSE(google_sign_in_cookie("youtube.com", "SID"));
  EXPECT_FALSE(google_sign_in_cookie("google.com", "NID"));
}

TEST(Navigation, WhatATabMayLoad) {
  test::TempDir t;
  test::write_file(t / "site/page.html", "<p>x</p>");
  test::write_file(t / "site/.hidden/a.html", "x");
  test::write_file(t / "elsewhere/b.html", "x");
  FakeTabs tabs;
  // Made canonical so that the folder added and the addresses built from it spell the same real
  // path, even where the temporary folder is reached through a link.
  const auto folder = std::filesystem::canonical(t / "site");
  // Without this no file address here could load: page.html is allowed because it lies in this
  // folder, and b.html is refused because it lies outside.
  add_page_folder(folder, true);
  // The parsed result is used unchecked, so each text passed in has to parse as an address.
  auto may = [](std::string text) { return tab_may_load(*core::parse_web_url(text)); };
  EXPECT_TRUE(may("https://example.com/"));
  EXPECT_FALSE(may("https://ipc.localhost/"));
  EXPECT_TRUE(may("about:blank"));
  EXPECT_TRUE(may("about:srcdoc"));
  EXPECT_FALSE(may("about:config"));
  EXPECT_FALSE(may("zorvapp://notes/"));
  EXPECT_FALSE(may("data:text/html,x"));
  EXPECT_TRUE(may(*core::file_url_of(folder / "page.html")));
  EXPECT_TRUE(may("tamlix-file://" + (folder / "page.html").string())) << "the drawer's own scheme is the same file";
  // Lying inside the added folder is not enough: a path through a folder whose name starts with a
  // dot is refused.
  EXPECT_FALSE(may(*core::file_url_of(folder / ".hidden/a.html")));
  EXPECT_FALSE(may(*core::file_url_of(std::filesystem::canonical(t / "elsewhere") / "b.html")));
  // What the owner sees is the plain file address, not the drawer's own scheme.
  EXPECT_EQ(shown_address("tamlix-file://" + (folder / "page.html").string()), *core::file_url_of(folder / "page.html"));
}

TEST(Navigation, NewTabsNeedTheOwnersClick) {
  FakeTabs tabs;
  ASSERT_TRUE(browser_show([] {
    ShowArgs a;
    a.url = "https://one.example/";
    a.rect = test::slot();
    return a;
  }()));
  // A page's wish for a new tab arrives as a navigation to this address, with the target
  // percent-encoded in u. The policy reads the target and returns false, so the signal itself
  // never loads.
  const auto signal = *core::parse_web_url("https://tamlix-tabs.invalid/open?u=https%3A%2F%2Ftwo.example%2F");
  EXPECT_FALSE(tab_navigation_policy(1, signal));
  EXPECT_EQ(browser_snapshot().tabs.size(), 1u) << "no click, no tab";
  // The click has to be noted before the signal is tried again; it is what turns the same refused
  // navigation into a second tab.
  note_click(1);
  EXPECT_FALSE(tab_navigation_policy(1, signal)) << "a signal is never loaded itself";
  // The tab may open after the policy has returned, so this waits up to 200 times 10 ms, about two
  // seconds, and stops as soon as there are two.
  for (int i = 0; i < 200 && browser_snapshot().tabs.size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(browser_snapshot().tabs.size(), 2u);
  EXPECT_FALSE(click_allows_new_window(1)) << "one click, one new window";

  for (const char* refused : {"https://tamlix-tabs.invalid/open?u=javascript%3Aalert(1)",
                              "https://tamlix-tabs.invalid/open?u=notaurl", "https://tamlix-tabs.invalid/open"})
    EXPECT_FALSE(new_tab_signal(*core::parse_web_url(refused))) << refused;
  // The first u counts, so the later u=b is ignored, as is the unknown x. A target that is not
  // percent-encoded works too.
  EXPECT_EQ(new_tab_signal(*core::parse_web_url("https://tamlix-tabs.invalid/open?x=1&u=https://a.example/&u=b"))->text(),
            "https://a.example/");

  // A deep link or a mail link without his click goes nowhere.
  EXPECT_FALSE(tab_navigation_policy(1, *core::parse_web_url("tamlix://open/settings")));
  EXPECT_FALSE(tab_navigation_policy(1, *core::parse_web_url("mailto:a@b.example")));
  EXPECT_FALSE(tab_navigation_policy(1, *core::parse_web_url("com-okta-authenticator://x")));
  EXPECT_TRUE(tab_navigation_policy(1, *core::parse_web_url("https://three.example/")));
  // The same kind of address is judged by where it loads: data: may fill a frame inside a page but
  // may not become the page itself.
  EXPECT_TRUE(frame_navigation_policy(1, *core::parse_web_url("data:text/html,frame")));
  EXPECT_FALSE(main_frame_may_show(1, "data:text/html,top"));
  EXPECT_TRUE(main_frame_may_show(1, "https://three.example/"));
  EXPECT_TRUE(is_mailto(*core::parse_web_url("mailto:a@b.example?subject=x")));
  EXPECT_FALSE(is_mailto(*core::parse_web_url("mailto:a@.example")));
  EXPECT_EQ(scheme_label(*core::parse_web_url("about:config")), "about:config");
}

// An App Store page of an app, asked for in the drawer or met in a tab, opens
// that app's listing on the App Store page; no tab ever shows it.
TEST(Navigation, StoreShareLinksOpenTheAppsListing) {
  FakeTabs tabs;
  // Has to be listening before the first request, or the event that request causes would be
  // missed.
  turn::heard::HeardEvents heard;
  // Waits up to about three seconds for an event that names this app. Each step below uses a
  // different id, so an event from an earlier step cannot answer for a later one.
  const auto shown = [&](const std::string& id) {
    for (int i = 0; i < 300; ++i) {
      for (const auto& p : heard.named("dovrin://app-show"))
        if (p["id"] == id) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // The host is in mixed case and the path ends in a slash, and it still counts as an app's page.
  // The caller gets kAppNotATab as an error even though the listing opens.
  auto asked = browser_show([] {
    ShowArgs a;
    a.url = "https://Store.Tamlix.App/app/notes/";
    a.rect = test::slot();
    return a;
  }());
  EXPECT_EQ(asked.error(), kAppNotATab);
  EXPECT_TRUE(shown("notes"));
  EXPECT_TRUE(browser_snapshot().tabs.empty()) << "no tab for a store page";

  // The policies below are asked about tab 1, so an ordinary page has to be open first.
  ASSERT_TRUE(browser_show([] {
    ShowArgs a;
    a.url = "https://one.example/";
    a.rect = test::slot();
    return a;
  }()));
  EXPECT_FALSE(tab_navigation_policy(1, *core::parse_web_url("https://store.tamlix.app/app/timer")));
  EXPECT_TRUE(shown("timer")) << "a link in a page needs no click";
  // Unlike the plain link before it, this one comes as a new-window signal, so a click is noted
  // for it first.
  note_click(1);
  EXPECT_FALSE(tab_navigation_policy(1, *core::parse_web_url(
                                            "https://tamlix-tabs.invalid/open?u=https%3A%2F%2Fstore.tamlix.app%2Fapp%2Fchess")));
  EXPECT_TRUE(shown("chess")) << "a new-window link to the store opens the listing, not a tab";
  EXPECT_EQ(browser_snapshot().tabs.size(), 1u);
  // Only an app's own page is one: the store's other pages, and other hosts, load as pages.
  for (const char* page : {"https://store.tamlix.app/app/notes/more", "https://store.tamlix.app/app/",
                           "http://store.tamlix.app/app/notes", "https://elsewhere.example/app/notes"})
    EXPECT_TRUE(tab_navigation_policy(1, *core::parse_web_url(page))) << page;
}

TEST(Navigation, BeforeTheRequestHttpIsTurnedAndBanksMoveOut) {
  FakeTabs tabs;
  ASSERT_TRUE(browser_show([] {
    ShowArgs a;
    a.url = "https://one.example/";
    a.rect = test::slot();
    return a;
  }()));
  // True here means the request was taken over and must not go on, the reverse of
  // tab_navigation_policy, where true lets the load proceed. The https load then follows as a
  // separate step on the same tab.
  EXPECT_TRUE(pre_request_policy(1, "http://example.com/x"));
  for (int i = 0; i < 200 && !tabs.did("load 1 https://example.com/x"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(tabs.did("load 1 https://example.com/x"));
  // Local addresses and text that does not parse are left alone, so the request carries on.
  EXPECT_FALSE(pre_request_policy(1, "http://localhost:8080/"));
  EXPECT_FALSE(pre_request_policy(1, "not a url"));
  // A protected site in a tab that never loaded: the fresh tab goes, a protected one opens.
  EXPECT_TRUE(pre_request_policy(1, "https://www.chase.com/"));
  // Closing the old tab and opening the protected one need not show up at the same moment, so the
  // loop waits for the end state: exactly one tab, and a protected one.
  for (int i = 0; i < 300; ++i) {
    const BrowserState s = browser_snapshot();
    if (s.tabs.size() == 1 && s.tabs[0].protected_tab) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Taken again because the loop may also have run out of time. The size is asserted before the
  // first tab is read.
  const BrowserState s = browser_snapshot();
  ASSERT_EQ(s.tabs.size(), 1u);
  EXPECT_TRUE(s.tabs[0].protected_tab);
  EXPECT_EQ(s.tabs[0].url, "https://www.chase.com/");
}

TEST(Navigation, ClicksFramePostsAndPopups) {
  FakeTabs tabs;
  note_click(0);
  // Looking at a click does not use it up, so click_allows_new_window can still spend it on the
  // next line; the second call then finds none.
  EXPECT_TRUE(clicked_within(0, 5000));
  EXPECT_TRUE(click_allows_new_window(0));
  EXPECT_FALSE(click_allows_new_window(0));
  note_frame_time(3);
  // Taking a frame time removes it, so it answers once, and a number never noted gives false.
  EXPECT_TRUE(take_frame_time(3));
  EXPECT_FALSE(take_frame_time(3));
  EXPECT_FALSE(take_frame_time(~3u));
  auto url = [](const char* t) { return *core::parse_web_url(t); };
  // Either the host or the path can mark a sign-in page. The path is matched without regard to
  // case, as OAuth2 shows, and /login alone does not count.
  EXPECT_TRUE(is_sign_in_address(url("https://accounts.google.com/o")));
  EXPECT_TRUE(is_sign_in_address(url("https://x.example/__/auth/handler")));
  EXPECT_TRUE(is_sign_in_address(url("https://x.example/api/OAuth2/start")));
  EXPECT_TRUE(is_sign_in_address(url("https://x.example/authorize")));
  EXPECT_FALSE(is_sign_in_address(url("https://x.example/login")));
  // A blank page is enough for a real pop-up, and so is either flag; an ordinary address with
  // neither is not.
  EXPECT_TRUE(wants_popup(url("about:blank"), false, false));
  EXPECT_TRUE(wants_popup(url("https://x.example/"), true, false));
  EXPECT_TRUE(wants_popup(url("https://x.example/"), false, true));
  EXPECT_FALSE(wants_popup(url("https://x.example/"), false, false));
  // A title of spaces alone counts as missing, and the fallback then depends on the kind of
  // pop-up. A given title is trimmed.
  EXPECT_EQ(popup_title(PopupKind::sign_in, "  "), "Sign in");
  EXPECT_EQ(popup_title(PopupKind::page, ""), "Tamlix");
  EXPECT_EQ(popup_title(PopupKind::page, " Pay "), "Pay");
  EXPECT_EQ(popup_upgrade("http://pay.example/"), "https://pay.example/") << "pop-ups go over https as tabs do";
  EXPECT_FALSE(popup_upgrade("http://localhost:3000/"));
  // Each call hands out the next number, so n stays this test's own and is used for the pop-up
  // checks below.
  const std::uint32_t n = next_popup_number();
  EXPECT_EQ(next_popup_number(), n + 1);
  EXPECT_EQ(popup_label(4), "browser-signin-4");
  EXPECT_FALSE(popup_navigation_policy(n, url("javascript:run()")));
  EXPECT_FALSE(popup_navigation_policy(n, url("https://ipc.localhost/")));
  EXPECT_TRUE(popup_navigation_policy(n, url("https://accounts.google.com/")));
  // Relies on the click noted at the start having been spent by click_allows_new_window; a click
  // left over could let this request through.
  EXPECT_FALSE(popup_new_window_request(n, url("https://x.example/")).make_view) << "no click in the pop-up";
}

TEST(Navigation, ANewTabAskedForInASignInPopupOpensAsADrawerTabAfterAClick) {
  struct Opened {
    std::mutex lock;
    std::vector<std::string> urls;
  };
  // Shared with the hook, which keeps its own reference and may be called from another thread;
  // that is why the list of addresses has a lock.
  auto opened = std::make_shared<Opened>();
  // Puts a recorder where the drawer would open a tab, so the test sees which address was asked
  // for without opening anything.
  core::fill_drawer_handoff_hooks([opened](core::DrawerHandoffHooks& h) {
    h.open_tab = [opened](const std::string& url) -> Result<void> {
      std::lock_guard hold(opened->lock);
      opened->urls.push_back(url);
      return {};
    };
  });
  const auto signal = *core::parse_web_url("https://tamlix-tabs.invalid/open?u=https%3A%2F%2Fpay.example%2Fcheckout");
  const std::uint32_t n = next_popup_number();
  // Without a click the pop-up asks for nothing (a click another case left is used up first).
  (void)click_allows_new_window(0);
  EXPECT_FALSE(popup_navigation_policy(n, signal));
  // The click is noted under 0, not under the pop-up's number n, and the pop-up's policy still
  // accepts it.
  note_click(0);
  EXPECT_FALSE(popup_navigation_policy(n, signal)) << "the pop-up itself stays where it is";
  // The hook may run after the policy has returned, so the list is polled, with the lock taken
  // afresh for each look.
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard hold(opened->lock);
    return !opened->urls.empty();
  }));
  {
    std::lock_guard hold(opened->lock);
    // Exactly one address, decoded from u: the try without a click added nothing, and the one with
    // a click was handed over once.
    EXPECT_EQ(opened->urls, std::vector<std::string>{"https://pay.example/checkout"});
  }
  // Takes the recorder out again so that later tests do not write to this list. The checks above
  // do not end the test when they fail, so this line is still reached.
  core::fill_drawer_handoff_hooks([](core::DrawerHandoffHooks& h) { h.open_tab = nullptr; });
}

}  // namespace
}  // namespace tamlix::browser
