// The drawer tab's page-load handler: a start keeps the owner's leave for
// its host only and starts the tab's watch and trouble afresh; a finish logs
// the load, and a sign-in Google refused clears Google's cookies and opens
// its sign-in page once in 120 s.
#include <gtest/gtest.h>

#include <thread>

#include "account/google_connectors.hpp"
#include "browser/drawer_commands.hpp"
#include "browser/drawer_setup.hpp"
#include "browser/fake_tabs.hpp"
#include "browser/tab_views.hpp"
#include "support/fake_window.hpp"
#include "core/handoff.hpp"
#include "core/text.hpp"
#include "keeper/tab_watch.hpp"
#include "page_watch/page_watch.hpp"

using namespace tamlix;
using namespace std::chrono_literals;

namespace {

// The drawer is shown before the tab is opened. A failure here aborts the run, because
// GoogleTest's ASSERT macros can't be used in a function that returns a value.
std::uint32_t open_at(const std::string& address) {
  browser::ShowArgs a;
  a.rect = test::slot();
  if (!browser::browser_show(a)) std::abort();
  auto id = browser::open_tab(*core::parse_web_url(address), std::nullopt);
  if (!id) std::abort();
  return *id;
}

// The handler's own lines of a captured log, without the drawer's state lines.
std::vector<std::string> handler_lines(const std::string& log) {
  std::vector<std::string> lines;
  for (std::string_view line : core::split_lines(log))
    if (line.starts_with("TAMLIX_DEBUG browser: ") || line.starts_with("TAMLIX_DEBUG google session: "))
      lines.emplace_back(line);
  return lines;
}

}  // namespace

// The host is compared without regard to case or a final dot, and a subdomain needs a dot before
// "google.com". That is what keeps "evilgoogle.com" out, though it ends in the same letters.
// "oogle.com" is shorter than the name sought, so a comparison of endings must check the length
// first.
TEST(TabPageLoad, GoogleHostsAndTheRefusalPage) {
  struct Host {
    const char* host;
    bool google;
  } hosts[] = {{"google.com", true},       {"GOOGLE.COM.", true},         {"accounts.google.com", true},
               {"evilgoogle.com", false},  {"google.com.example", false}, {"", false},
               {"oogle.com", false}};
  for (const auto& h : hosts) EXPECT_EQ(account::is_google_host(h.host), h.google) << h.host;

  // Scheme, host and path must all match exactly, the path's letter case included; the query plays
  // no part. A page one step deeper, the YouTube host or plain http yields no sign-in address,
  // which the loop reads as empty text.
  struct Page {
    const char* address;
    const char* sign_in;  // "" for none
  } pages[] = {
      {"https://accounts.google.com/accounts/SetOSID?authuser=0",
       "https://accounts.google.com/ServiceLogin?continue=https%3A%2F%2Faccounts.google.com%2F"},
      {"https://accounts.youtube.com/accounts/SetOSID", ""},
      {"http://accounts.google.com/accounts/SetOSID", ""},
      {"https://accounts.google.com/accounts/SetOSID/more", ""},
      {"https://accounts.google.com/accounts/setosid", ""},
  };
  for (const auto& p : pages) {
    auto sign_in = keeper::google_refusal_sign_in(*core::parse_web_url(p.address));
    EXPECT_EQ(sign_in.value_or(""), p.sign_in) << p.address;
  }
}

// Two refusals arrive within moments of each other: the first must clear the cookies and then open
// the sign-in page, the second must only be logged.
TEST(TabPageLoad, AGoogleRefusalIsRepairedOnceIn120Seconds) {
  test::FakeTabs tabs;
  test::FakeWindow window;
  // The time of the last repair outlives a test. Without this reset a repair made less than 120 s
  // earlier would turn the first refusal here into a repeated one.
  keeper::reset_google_refusal_time();
  browser::fill_drawer_hooks();
  int clears = 0;
  // The fake answers at once with 3 cookies, the number that the expected log line repeats.
  tabs.clear_cookies = [&](std::uint32_t, std::function<void(std::uint64_t)> answer) {
    ++clears;
    answer(3);
  };
  // A protected tab, as sign-in pages open in: no health check, no keeper.
  const std::uint32_t tab = open_at("https://accounts.google.com/signin");
  (void)browser::with_state([tab](browser::BrowserState& s) -> core::Result<void> {
    browser::find_tab(s, tab)->protected_tab = true;
    return {};
  });
  // Taking the record empties it of the opening load, so the later check sees only what the
  // refusal caused.
  tabs.take();

  const std::string refusal = "https://accounts.google.com/accounts/SetOSID?authuser=0";
  testing::internal::CaptureStderr();
  // The handler only queues its repair. Each run_one below runs one queued step, so the two
  // asserts also fix the order: cookies first, then the page, which would otherwise load with the
  // refused cookies still there.
  keeper::tab_page_load(tab, browser::LoadPhase::finished, refusal);
  ASSERT_TRUE(window.run_one());  // the cookies are cleared on the main thread
  ASSERT_TRUE(window.run_one());  // then the sign-in page is loaded
  keeper::tab_page_load(tab, browser::LoadPhase::finished, refusal);
  const std::string log = testing::internal::GetCapturedStderr();

  const std::string sign_in = "https://accounts.google.com/ServiceLogin?continue=https%3A%2F%2Faccounts.google.com%2F";
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(tabs.take(), std::vector<std::string>{"load 1 " + sign_in});
  // The queue gets 50 ms in which a second repair could turn up; none may.
  EXPECT_FALSE(window.run_one(50ms)) << "the second refusal was acted upon";
  // The log keeps only the site of an address.
  const std::vector<std::string> want = {
      "TAMLIX_DEBUG browser: tab 1 loaded accounts.google.com (protected)",
      "TAMLIX_DEBUG google session: tab 1 refused at https://accounts.google.com/…; cleared 3 Google sign-in "
      "cookie(s); opening https://accounts.google.com/… for Google's sign-in",
      "TAMLIX_DEBUG browser: tab 1 loaded accounts.google.com (protected)",
      "TAMLIX_DEBUG google session: tab 1 refused at SetOSID again within 120s; left on the page"};
  EXPECT_EQ(handler_lines(log), want);
  // The hooks are shared by the process and would outlive this test's fake tabs and window, so
  // they are emptied before those go.
  core::fill_drawer_handoff_hooks([](core::DrawerHandoffHooks& h) { h = {}; });
}

TEST(TabPageLoad, AStartKeepsTheLeaveForItsHostAndStartsTheTabAfresh) {
  test::FakeTabs tabs;
  page_watch::reset_page_watch_state();
  const std::uint32_t tab = open_at("https://a.example/first");
  // Grants the leave for "a.example" straight in the drawer's state, as no sign-in is run here.
  auto allow = [tab] {
    (void)browser::with_state([tab](browser::BrowserState& s) -> core::Result<void> {
      browser::find_tab(s, tab)->sign_in_allowed = "a.example";
      return {};
    });
  };
  // Takes a new snapshot on each call, so it sees what the last page load left behind.
  auto leave = [tab] { return browser::find_tab(browser::browser_snapshot(), tab)->sign_in_allowed; };
  // Leave, trouble and the died-away note are all set first, so that the start below has to keep
  // the first and drop the other two.
  allow();
  browser::set_tab_trouble(tab, "stuck");
  page_watch::note_died_away(tab);

  // Another path on the same host: the leave stays, while loading and address change at the start
  // already, before a finish arrives.
  keeper::tab_page_load(tab, browser::LoadPhase::started, "https://a.example/second");
  EXPECT_EQ(leave(), "a.example");
  const browser::Tab t = *browser::find_tab(browser::browser_snapshot(), tab);
  EXPECT_EQ(t.trouble, "");
  EXPECT_TRUE(t.loading);
  EXPECT_EQ(t.url, "https://a.example/second");
  ASSERT_TRUE(page_watch::tab_record(tab));
  EXPECT_FALSE(page_watch::tab_record(tab)->died_away);

  // Another host ends the leave. It is then granted again, because otherwise the blank page below,
  // which has no host to compare, would have nothing left to drop.
  keeper::tab_page_load(tab, browser::LoadPhase::started, "https://b.example/");
  EXPECT_EQ(leave(), std::nullopt);
  allow();
  keeper::tab_page_load(tab, browser::LoadPhase::started, "about:blank");
  EXPECT_EQ(leave(), std::nullopt);
}

// Only the scheme changes; host and path are kept. The one expected log line also shows that the
// http page isn't logged as loaded as well.
TEST(TabPageLoad, APlainHttpPageThatShowedIsLoadedOverHttps) {
  test::FakeTabs tabs;
  const std::uint32_t tab = open_at("https://example.com/first");
  tabs.take();
  testing::internal::CaptureStderr();
  keeper::tab_page_load(tab, browser::LoadPhase::finished, "http://example.com/news");
  // The load is sent from a thread of its own.
  const auto until = std::chrono::steady_clock::now() + 5s;
  // Looks every 10 ms and stops as soon as the load is seen. Five seconds is only the limit for a
  // slow machine, after which the check below fails.
  while (!tabs.did("load 1 https://example.com/news") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(tabs.did("load 1 https://example.com/news"));
  EXPECT_EQ(handler_lines(log),
            std::vector<std::string>{"TAMLIX_DEBUG browser: tab 1: http → https for example.com (when it showed)"});
}
