/*
 * Passes requests from other code to the browser drawer, the windows and the hot key's handler,
 * through hooks filled in at run time. A drawer call copies the hook table, then runs its hook or,
 * where none is set, gives an empty answer or a failure. The start_ functions do their work on a
 * detached thread, so an error from them means that the thread did not start; what fails later
 * reaches the debug log at most. Closing or navigating a window takes a second hop, to the main
 * thread.
 */
#include "core/handoff.hpp"


#include <atomic>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/tab_port.hpp"
#include "core/threads.hpp"

namespace tamlix::core {
namespace {

// Every hook table and the poster sit behind one lock; callers take a copy and
// call it without the lock.
std::mutex hooks_mutex;

struct Installed {
  DrawerHandoffHooks drawer;
};

Installed& installed() {
  // Never deleted, so a detached thread still running while the program exits finds the table
  // intact.
  static auto* i = new Installed();
  return *i;
}

template <class T>
T copy_of(T Installed::*member) {
  std::lock_guard lock(hooks_mutex);
  return installed().*member;
}

template <class T>
void fill(T Installed::*member, const std::function<void(T&)>& filler) {
  std::lock_guard lock(hooks_mutex);
  // The filler works on the live table with the lock held: it must not call back into
  // browser_snapshot, show_tab or the like, which take the same non-recursive mutex. Hooks it
  // leaves alone keep their earlier values.
  filler(installed().*member);
}

// Threads of this kind carry no name of their own.
Result<void> start_unnamed(std::function<void()> body) { return start_detached("", std::move(body)); }

std::atomic<bool> housekeeping_started{false};

// The text and the handler change together under the mutex, so a key press never pairs a new text
// with an old handler.
struct NativeHotkey {
  std::mutex mutex;
  std::string text;
  std::function<void(const std::string&)> handler;
};

NativeHotkey& native_hotkey() {
  static auto* h = new NativeHotkey();
  return *h;
}

}  // namespace

void fill_drawer_handoff_hooks(const std::function<void(DrawerHandoffHooks&)>& f) { fill(&Installed::drawer, f); }

std::vector<DrawerTab> browser_snapshot() {
  auto drawer = copy_of(&Installed::drawer);
  return drawer.snapshot ? drawer.snapshot() : std::vector<DrawerTab>{};
}

std::optional<std::uint32_t> drawer_screen_tab() {
  auto drawer = copy_of(&Installed::drawer);
  return drawer.screen_tab ? drawer.screen_tab() : std::nullopt;
}

std::optional<std::uint32_t> turn_tab(std::uint64_t turn_id) {
  auto drawer = copy_of(&Installed::drawer);
  return drawer.turn_tab ? drawer.turn_tab(turn_id) : std::nullopt;
}

Result<void> show_tab(std::uint32_t tab) {
  auto drawer = copy_of(&Installed::drawer);
  if (!drawer.show_tab) return fail(fmt::format("there is no tab {}", tab));
  return drawer.show_tab(tab);
}

Result<DrawerOpen> open_in_drawer(const std::string& address, bool new_tab) {
  auto drawer = copy_of(&Installed::drawer);
  if (!drawer.open_in_drawer) return fail("the main window is not open");
  return drawer.open_in_drawer(address, new_tab);
}

void app_link_drawer_thread(std::string url) { (void)open_in_drawer(url, true); }

Result<void> start_app_link_drawer_thread(std::string url) {
  return start_unnamed([url = std::move(url)]() mutable { app_link_drawer_thread(std::move(url)); });
}

void send_script_answer(const std::shared_ptr<AnswerChannel<ScriptAnswer>>& channel, ScriptAnswer answer) {
  if (channel) channel->send(std::move(answer));
}

// ---- Housekeeping ----

Result<void> start_housekeeping_loop(std::function<void()> pass, std::chrono::milliseconds first_wait,
                                     std::chrono::milliseconds every) {
  // Test and set are one step, so of two callers at once only one starts a loop. The other gets
  // success, and its pass and waits are dropped.
  if (housekeeping_started.exchange(true)) return {};
  auto started = start_unnamed([pass = std::move(pass), first_wait, every] {
    // The wait counts from the end of a pass: with a first wait of 5 s, an interval of 60 s and a
    // pass that takes 10 s, passes begin at 5 s and 75 s. Quitting during either wait ends the
    // thread.
    if (!sleep_unless_quitting(first_wait)) return;
    do {
      if (pass) pass();
    } while (sleep_unless_quitting(every));
  });
  // Gives the flag back, so that a later call can try again.
  if (!started) housekeeping_started = false;
  return started;
}

// ---- Windows and tabs ----

Result<void> start_close_window_later(std::string label) {
  return start_unnamed([label = std::move(label)] {
    (void)post_to_main_thread([label] {
      // Asked on the main thread just before closing, since the window may have gone between the
      // request and this moment.
      if (window_is_open(label)) (void)close_window(label);
    });
  });
}

Result<void> start_open_tab_later(std::string url) {
  return start_unnamed([url = std::move(url)] {
    auto drawer = copy_of(&Installed::drawer);
    // A missing hook becomes a failure too, so both cases end in the one debug line below; the
    // caller has long returned.
    Result<void> opened = drawer.open_tab ? drawer.open_tab(url) : fail("the browser drawer is not set up");
    if (!opened) debug_linef("browser: a new tab did not open: {}", opened.error());
  });
}

Result<void> start_navigate_window_later(std::string label, std::string url) {
  return start_unnamed([label = std::move(label), url = std::move(url)] {
    (void)post_to_main_thread([label, url] {
      if (window_is_open(label)) (void)navigate_window(label, url);
    });
  });
}

Result<void> start_reset_google_session(std::uint64_t tab, std::string origin, std::string url) {
  return start_unnamed(
      [tab, origin = std::move(origin), url = std::move(url)] { reset_google_session(tab, origin, url); });
}

// Waits up to `limit` for work posted to the main thread, so it belongs on a background thread, as
// start_reset_google_session runs it.
void reset_google_session(std::uint64_t tab, const std::string& origin, const std::string& url,
                          std::chrono::milliseconds limit) {
  // The answer is the number deleted, or none when the tab has no web view.
  auto channel = make_answer_channel<std::optional<std::uint64_t>>();
  // The closure and the callback hold their own copies of the channel, so an answer that comes
  // after the time limit still has somewhere to go.
  auto posted = post_to_main_thread([tab, channel] {
    auto cleared = [channel](std::uint64_t deleted) { channel->send(deleted); };
    // The range is checked before the cast: 4294967296 would otherwise become tab 0 and clear the
    // cookies there.
    if (tab > UINT32_MAX || !clear_tab_google_cookies(static_cast<std::uint32_t>(tab), cleared))
      channel->send(std::nullopt);
  });
  if (!posted) {
    debug_linef("google session: tab {}: could not clear the drawer's Google sign-in: {}", tab, posted.error());
    return;
  }
  auto answer = channel->wait_for(limit);
  if (!answer) {
    debug_linef("google session: tab {}: could not clear the drawer's Google sign-in: {}", tab,
                "WebKit did not answer in time");
    return;
  }
  // An empty outer answer was the timeout, an empty inner one is a missing web view. A count of 0
  // is neither, and the tab still goes on to `url`.
  if (!*answer) return;  // the tab has no web view any more
  debug_linef(
      "google session: tab {} refused at {}/accounts/SetOSID; cleared {} Google sign-in cookie(s); opening {} for "
      "Google's sign-in",
      tab, origin, **answer, url);
  (void)post_to_main_thread([tab, url] { (void)navigate_tab_view(static_cast<std::uint32_t>(tab), url); });
}

// ---- The main window ----

MainPresence main_presence(const MainWindowReading& reading) {
  if (!reading.exists) return MainPresence::absent;
  // Minimized is asked before visible, so a reading with both set counts as minimized.
  if (reading.minimized) return MainPresence::minimized;
  if (reading.visible) return MainPresence::shown;
  return MainPresence::hidden;
}

std::string main_window_after_line(std::string_view after, const MainWindowReading& reading) {
  return fmt::format("main_window after={} presence={} visible={} minimized={} focused={} in_front={} her_page_shown={}",
                     after, state_text(main_presence(reading)), reading.visible, reading.minimized, reading.focused,
                     reading.in_front, reading.her_page_shown);
}

Result<void> start_log_main_window_after(std::string after) {
  return start_unnamed([after = std::move(after)] {
    if (!has_window()) return;
    if (auto reading = read_main_window()) debug_line(main_window_after_line(after, *reading));
  });
}

// ---- The popup's native hot key ----

void set_native_hotkey(std::string text, std::function<void(const std::string& text)> handler) {
  auto& h = native_hotkey();
  std::lock_guard lock(h.mutex);
  h.text = std::move(text);
  h.handler = std::move(handler);
}

int on_native_hotkey(const HotkeyEvent& event) {
  // An event with another signature, or none, is left for other handlers. One with ours counts as
  // handled even when it is not a press, but only a press runs the handler.
  if (!event.signature || *event.signature != HOTKEY_SIGNATURE) return EVENT_NOT_HANDLED;
  if (event.kind != HOTKEY_PRESSED) return EVENT_HANDLED;
  std::string text;
  std::function<void(const std::string&)> handler;
  {
    // Copied under the lock and called after it is released, so the handler may itself call
    // set_native_hotkey without a deadlock.
    auto& h = native_hotkey();
    std::lock_guard lock(h.mutex);
    text = h.text;
    handler = h.handler;
  }
  if (handler) handler(text);
  return EVENT_HANDLED;
}

}  // namespace tamlix::core
