#include "core/handoff.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/events.hpp"
#include "core/tab_port.hpp"
#include "core/threads.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using namespace std::chrono_literals;
using tamlix::test::FakeWindow;

namespace {

// Puts a whole hook table in place (an empty one takes every hook away).
template <class Hooks>
void put_hooks(void (*fill)(const std::function<void(Hooks&)>&), Hooks hooks) {
  fill([&](Hooks& h) { h = std::move(hooks); });
}

// A drawer with one tab view, or none: the Google reset reaches its cookies
// and its page through the tab-view port.
struct OneTab {
  std::vector<std::string> loads;
  std::function<void(std::uint64_t)> held;  // an answer that never comes

  OneTab(bool has_tab, bool answers) {
    TabViewPort port;
    auto none = [](auto...) -> Result<void> { return {}; };
    port.build = [](const TabViewBuild&) -> Result<void> { return {}; };
    port.exists = [has_tab](std::uint32_t tab) { return has_tab && tab == 7; };
    port.place = [](std::uint32_t, double, double, double, double) -> Result<void> { return {}; };
    port.show = none;
    port.hide = none;
    port.run_script = [](std::uint32_t, const std::string&) -> Result<void> { return {}; };
    port.script_answer = [](std::uint32_t, const std::string&, std::chrono::milliseconds) -> Result<std::string> {
      return fail("no page");
    };
    port.navigate = [this](std::uint32_t tab, const std::string& url) -> Result<void> {
      loads.push_back(std::to_string(tab) + " " + url);
      return {};
    };
    port.reload = none;
    port.focus = none;
    port.close = none;
    port.current_url = [](std::uint32_t, std::chrono::milliseconds) { return std::optional<std::string>(); };
    port.tls = [](std::uint32_t, std::chrono::milliseconds) { return std::optional<TabTls>(); };
    port.clear_google_cookies = [this, answers](std::uint32_t, std::function<void(std::uint64_t)> answer) {
      if (answers) answer(3);
      else held = std::move(answer);
    };
    if (!install_tab_view_port(std::move(port))) std::abort();
  }
  ~OneTab() { remove_tab_view_port(); }
};

}  // namespace

TEST(Handoff, WithoutAnEventLoopAStepRunsAtOnce) {
  bool ran = false;
  ASSERT_TRUE(post_to_main_thread([&] { ran = true; }));
  EXPECT_TRUE(ran);

  FakeWindow main;
  main.set_refuse(true);
  auto refused = post_to_main_thread([] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the event loop has ended");
}

TEST(Handoff, ALateAnswerIsDropped) {
  auto channel = make_answer_channel<ScriptAnswer>();
  EXPECT_FALSE(channel->wait_for(20ms));
  EXPECT_FALSE(channel->send(std::string("{}")));

  auto prompt = make_answer_channel<ScriptAnswer>();
  std::thread page([prompt] { send_script_answer(prompt, std::string(R"({"ok":true})")); });
  auto answer = prompt->wait_for(5s);
  page.join();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, R"({"ok":true})");
}

TEST(Handoff, TheFirstHousekeepingPassWaits) {
  struct Passes {
    std::atomic<int> count{0};
    std::atomic<std::chrono::steady_clock::rep> first{0};
  };
  auto passes = std::make_shared<Passes>();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(start_housekeeping_loop(
      [passes] {
        passes->first = std::chrono::steady_clock::now().time_since_epoch().count();
        ++passes->count;
      },
      300ms, 1h));
  // Started once only: a second loop would pass at once.
  ASSERT_TRUE(start_housekeeping_loop([passes] { passes->count += 100; }, 0ms, 1h));
  EXPECT_TRUE(tamlix::test::eventually([&] { return passes->count.load() != 0; }));
  EXPECT_EQ(passes->count, 1);
  const auto first = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(passes->first.load()));
  EXPECT_GE(first - start, 300ms);
}

TEST(Handoff, WindowsAreClosedAndNavigatedOnlyWhileOpen) {
  FakeWindow window;
  window.open_labels = {"signin-1"};
  ASSERT_TRUE(start_close_window_later("signin-1"));
  ASSERT_TRUE(window.run_one());
  ASSERT_TRUE(start_close_window_later("gone"));
  ASSERT_TRUE(window.run_one());
  window.open_labels = {"signin-1"};
  ASSERT_TRUE(start_navigate_window_later("signin-1", "https://example.com/"));
  ASSERT_TRUE(window.run_one());
  EXPECT_EQ(window.done, (std::vector<std::string>{"close signin-1", "load signin-1 https://example.com/"}));
}

TEST(Handoff, ATabThatDoesNotOpenIsLogged) {
  DrawerHandoffHooks drawer;
  drawer.open_tab = [](const std::string& url) -> Result<void> { return fail("no drawer for " + url); };
  put_hooks<DrawerHandoffHooks>(fill_drawer_handoff_hooks, drawer);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_open_tab_later("https://example.com/"));
  // The log keeps an address's host and hides its path.
  const std::string line = "TAMLIX_DEBUG browser: a new tab did not open: no drawer for https://example.com/…\n";
  const bool logged = tamlix::test::eventually([&] { return tamlix::test::captured_stderr_so_far().find(line) != std::string::npos; });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged) << err;
  EXPECT_EQ(err, line);
  put_hooks<DrawerHandoffHooks>(fill_drawer_handoff_hooks, {});
}

TEST(Handoff, AGoogleResetClearsTheCookiesThenOpensTheSignIn) {
  struct Case {
    const char* name;
    bool has_tab;
    bool answers;
    bool refuse_post;
    std::string line;
    bool loads;
  } cases[] = {
      {"cleared", true, true, false,
       "TAMLIX_DEBUG google session: tab 7 refused at https://accounts.google.com/…; cleared 3 Google "
       "sign-in cookie(s); opening https://accounts.google.com/… for Google's sign-in\n",
       true},
      {"too slow", true, false, false,
       "TAMLIX_DEBUG google session: tab 7: could not clear the drawer's Google sign-in: WebKit did not answer in "
       "time\n",
       false},
      {"no loop", true, true, true,
       "TAMLIX_DEBUG google session: tab 7: could not clear the drawer's Google sign-in: the event loop has ended\n",
       false},
      {"no tab", false, true, false, "", false},
  };
  for (const auto& c : cases) {
    OneTab drawer(c.has_tab, c.answers);
    std::optional<FakeWindow> refusing;
    if (c.refuse_post) {
      refusing.emplace();
      refusing->set_refuse(true);
    }
    testing::internal::CaptureStderr();
    reset_google_session(7, "https://accounts.google.com", "https://accounts.google.com/signin", 100ms);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.line) << c.name;
    EXPECT_EQ(drawer.loads, c.loads ? std::vector<std::string>{"7 https://accounts.google.com/signin"}
                                    : std::vector<std::string>{})
        << c.name;
    if (drawer.held) drawer.held(9);  // too late: dropped
  }
}

TEST(Handoff, TheMainWindowAfterLine) {
  struct Case {
    MainWindowReading reading;
    const char* presence;
  } cases[] = {{{false, false, false, false, false, false, {}, {}, {}, {}, false}, "Absent"},
               {{true, true, true, false, false, false, {}, {}, {}, {}, false}, "Minimized"},
               {{true, true, false, true, true, true, {}, {}, {}, {}, false}, "Shown"},
               {{true, false, false, false, false, false, {}, {}, {}, {}, false}, "Hidden"}};
  for (const auto& c : cases) EXPECT_EQ(state_text(main_presence(c.reading)), c.presence);
  EXPECT_EQ(main_window_after_line("reopen", cases[2].reading),
            "main_window after=reopen presence=Shown visible=true minimized=false focused=true in_front=true "
            "her_page_shown=true");
}

TEST(Handoff, TheNativeHotKeyPassesOnOtherSignatures) {
  std::vector<std::string> calls;
  set_native_hotkey("Alt+Space", [&](const std::string& text) { calls.push_back(text); });
  struct Case {
    HotkeyEvent event;
    int answer;
    std::size_t calls;
  } cases[] = {
      {{HOTKEY_PRESSED, "abcd", 1}, EVENT_NOT_HANDLED, 0},
      {{HOTKEY_PRESSED, std::nullopt, 1}, EVENT_NOT_HANDLED, 0},
      {{6, "zorv", 1}, EVENT_HANDLED, 0},
      {{HOTKEY_PRESSED, "zorv", 1}, EVENT_HANDLED, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(on_native_hotkey(c.event), c.answer);
    EXPECT_EQ(calls.size(), c.calls);
  }
  EXPECT_EQ(calls.back(), "Alt+Space");
  set_native_hotkey("", nullptr);
}

namespace tamlix::core {
namespace {

TEST(DrawerService, TheAppLinkThreadOpensTheAddressApartAndDropsAFailure) {
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, bool>> calls;
    pid_t thread = 0;
  };
  auto seen = std::make_shared<Seen>();
  fill_drawer_handoff_hooks([seen](DrawerHandoffHooks& h) {
    h.open_in_drawer = [seen](const std::string& url, bool apart) -> Result<DrawerOpen> {
      std::lock_guard lock(seen->mutex);
      seen->calls.emplace_back(url, apart);
      seen->thread = test::thread_id();
      seen->changed.notify_all();
      return fail("the main window is not open");
    };
  });
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_app_link_drawer_thread("https://example.com/a?b=1"));
  pid_t thread = 0;
  {
    std::unique_lock lock(seen->mutex);
    ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(10), [&] { return !seen->calls.empty(); }));
    thread = seen->thread;
  }
  // Whatever it makes of the failure is written before its thread ends.
  EXPECT_TRUE(test::eventually([&] { return !test::system_call_of(thread); }, std::chrono::seconds(20)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a failed hand-over leaves no trace";
  EXPECT_EQ(seen->calls, (std::vector<std::pair<std::string, bool>>{{"https://example.com/a?b=1", true}}));
  fill_drawer_handoff_hooks([](DrawerHandoffHooks& h) { h = {}; });
  // Without a drawer the services answer plainly.
  EXPECT_TRUE(browser_snapshot().empty());
  EXPECT_FALSE(turn_tab(3));
  EXPECT_EQ(show_tab(4).error(), "there is no tab 4");
  EXPECT_FALSE(open_in_drawer("", false));
}

}  // namespace
}  // namespace tamlix::core
