#pragma once
// Work that the window features hand to threads of their own. Such a thread
// reaches the main thread through the window port (core/window_port.hpp), and
// the drawer through the hooks it fills below. Hooks marked "main thread" are
// only ever called there.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/state_words.hpp"
#include "core/window_port.hpp"

namespace tamlix::core {

// ---- Answers handed between threads ----

// One answer from one thread to one waiting thread. Once the waiter has given
// up, a late answer is dropped.
template <class T>
class AnswerChannel {
 public:
  // False when nobody waits for the answer any longer (or one was given).
  bool send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    value_ = std::move(value);
    closed_ = true;
    ready_.notify_all();
    return true;
  }

  // The answer, or none when it did not come within `limit`.
  std::optional<T> wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return value_.has_value(); });
    closed_ = true;
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
  bool closed_ = false;
};

template <class T>
std::shared_ptr<AnswerChannel<T>> make_answer_channel() {
  return std::make_shared<AnswerChannel<T>>();
}

// A page's answer to a script evaluated in it: its JSON text or the error.
using ScriptAnswer = Result<std::string>;

// The callback of a script evaluated in a page: hands the answer to the
// thread that waits for it; dropped when that thread no longer waits.
void send_script_answer(const std::shared_ptr<AnswerChannel<ScriptAnswer>>& channel, ScriptAnswer answer);

// ---- Hooks ----

// The browser drawer.
struct DrawerTab {
  std::uint32_t id = 0;
  bool her = false;  // a tab the assistant works in
};
// An address as it was queued for the drawer, with the request's number.
struct DrawerOpen {
  std::string url;
  std::uint64_t sequence = 0;
};
struct DrawerHandoffHooks {
  // Any thread but the main one: opens a new drawer tab (the drawer carries
  // the view's work to the main thread itself).
  std::function<Result<void>(const std::string& url)> open_tab;
  // Any thread: the drawer's tabs in order, read under its lock.
  std::function<std::vector<DrawerTab>()> snapshot;
  // Any thread: the tab on screen, when it has a view.
  std::function<std::optional<std::uint32_t>()> screen_tab;
  // Any thread: the tab a turn worked in.
  std::function<std::optional<std::uint32_t>(std::uint64_t turn)> turn_tab;
  // Main thread: brings the tab onto the screen.
  std::function<Result<void>(std::uint32_t tab)> show_tab;
  // Any thread: queues the address for the drawer and brings the drawer before
  // him (waiting while he types); an empty address only shows the drawer.
  std::function<Result<DrawerOpen>(const std::string& address, bool new_tab)> open_in_drawer;
};
void fill_drawer_handoff_hooks(const std::function<void(DrawerHandoffHooks&)>& fill);

// The drawer's tabs as a snapshot, in order; empty while no drawer is set up.
std::vector<DrawerTab> browser_snapshot();
// The drawer's tab on screen, when it has a view.
std::optional<std::uint32_t> drawer_screen_tab();
// The drawer tab the turn worked in, if any.
std::optional<std::uint32_t> turn_tab(std::uint64_t turn_id);
// "there is no tab {}" when the drawer has no such tab.
Result<void> show_tab(std::uint32_t tab);
// Opens the address (a web or file address, or a "~/" path) in the browser
// drawer, or only shows the drawer for an empty address, and brings it before
// him, waiting while he types; fails with the address's refusal or when no
// main window is there. Her own tab in front takes it unless `new_tab`; his
// tab in front is never replaced.
Result<DrawerOpen> open_in_drawer(const std::string& address, bool new_tab);

// The body of the short thread an installed app's view starts for an
// "https" address it does not load itself: opens it in the drawer, queued
// apart from the drawer's front tab. A failure is dropped without a trace.
void app_link_drawer_thread(std::string url);
// Starts it on an unnamed thread that nobody waits for.
Result<void> start_app_link_drawer_thread(std::string url);

// ---- The threads ----

// The housekeeping pass, first after `first_wait`, then every `every`, for
// the life of the process. Only the first call starts it.
Result<void> start_housekeeping_loop(std::function<void()> pass,
                                     std::chrono::milliseconds first_wait = std::chrono::seconds(60),
                                     std::chrono::milliseconds every = std::chrono::hours(24));

// Closes the window with this label, if it is open.
Result<void> start_close_window_later(std::string label);

// Opens the address as a new drawer tab on a thread of its own; a failure
// becomes the debug line "browser: a new tab did not open: {}".
Result<void> start_open_tab_later(std::string url);

// Loads the address in the window with this label, if it is open.
Result<void> start_navigate_window_later(std::string label, std::string url);

// After Google refused a tab at "/accounts/SetOSID": clears the drawer's
// Google sign-in cookies (waiting at most `limit` for the answer), then opens
// the sign-in address in the tab.
Result<void> start_reset_google_session(std::uint64_t tab, std::string origin, std::string url);
void reset_google_session(std::uint64_t tab, const std::string& origin, const std::string& url,
                          std::chrono::milliseconds limit = std::chrono::seconds(15));

// Where the main window stands by a reading of it.
MainPresence main_presence(const MainWindowReading& reading);

// "main_window after={} presence={} visible={} minimized={} focused={} in_front={} her_page_shown={}".
std::string main_window_after_line(std::string_view after, const MainWindowReading& reading);

// Reads the main window after a "reopen" or "close" and writes that line.
Result<void> start_log_main_window_after(std::string after);

// ---- The popup's native hot key ----

inline constexpr std::string_view HOTKEY_SIGNATURE = "zorv";
inline constexpr std::uint32_t HOTKEY_ID = 1;
inline constexpr std::uint32_t HOTKEY_PRESSED = 5;
inline constexpr int EVENT_HANDLED = 0;
inline constexpr int EVENT_NOT_HANDLED = -9874;

// A key event as the hot key layer hands it over; no signature when the
// event's hot key id could not be read.
struct HotkeyEvent {
  std::uint32_t kind = HOTKEY_PRESSED;
  std::optional<std::string> signature;
  std::uint32_t id = 0;
};

// The text stored with the registration and the handler a press calls with it.
void set_native_hotkey(std::string text, std::function<void(const std::string& text)> handler);

// EVENT_NOT_HANDLED for another signature (so other handlers see the event);
// EVENT_HANDLED otherwise, calling the handler on a press.
int on_native_hotkey(const HotkeyEvent& event);

}  // namespace tamlix::core
