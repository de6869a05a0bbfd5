/*
 * Gives the popup the keyboard, returns it to where it came from, and grabs Escape for the time
 * the popup is up without it. give_popup_keyboard notes the earlier owner in taken_from and, if
 * keys are down, leaves the taking to a waiting thread; put_away_giving_keyboard_back removes that
 * note and acts on it after hiding the popup. Window work is posted to the main thread, so shared
 * records have their own locks, and functions that wait for the main thread must not block it. For
 * Escape, callers state a wish and hold_escape brings the grab in line with it.
 */
#include "popup_voice/keyboard.hpp"

#include <glib.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/handoff.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "platform/x_desktop.hpp"
#include "popup_voice/hands.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/popup_state.hpp"

namespace tamlix::popup_voice {
namespace {

using Clock = std::chrono::steady_clock;

// The window of ours the popup took the keyboard from, or, when another
// program had it, that program's window.
struct TakenFrom {
  // At most one of label and other_program is set: a window of ours goes by its label, another
  // program's by its X window.
  std::optional<std::string> label;
  Clock::time_point at{};
  std::optional<platform::XWindowId> other_program;
};
// The note is written on the main thread but may be taken or cleared from another one.
std::mutex taken_lock;
TakenFrom taken_from;

// When the held Escape was last pressed.
std::mutex escape_record_lock;
// Written by the grabbed key's handler and used up by keep_pointer_after_escape.
std::optional<Clock::time_point> escape_pressed;

// The wish, set by callers at once; escape_is_held is what was last granted. hold_escape acts when
// the two differ.
std::atomic<bool> escape_wanted{false};
std::atomic<bool> escape_is_held{false};
// Lets one hold_escape run at a time, so a grab and a release cannot overlap.
std::mutex escape_hold_lock;

// Main thread only: set while the deferred hand-over runs.
bool taking_now = false;

void emit_logged(const std::string& name, const nlohmann::ordered_json& payload, core::EventTarget target) {
  if (auto sent = core::emit(name, payload, target); !sent) core::debug_linef("could not emit {}: {}", name, sent.error());
}

// A reading of the window's, taken where it may be: at once on the main
// thread, else through it, waiting at most `limit`.
template <class T>
T read_on_main(std::function<T()> read, T otherwise, std::chrono::milliseconds limit) {
  // On the main thread the read has to happen directly: posting it and waiting would block the
  // very thread that is to answer.
  if (core::on_main_thread()) return read();
  auto channel = core::make_answer_channel<T>();
  if (!core::post_to_main_thread([channel, read = std::move(read)] { channel->send(read()); })) return otherwise;
  return channel->wait_for(limit).value_or(otherwise);
}

long long millis_since(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at).count();
}

// Main thread: the keyboard back where it came from once the popup had it.
// A window of ours (its page asked to take its pointer lock again), else the
// other program's window; with neither the keyboard stays in this program
// while its main window is shown, and otherwise goes where the window
// manager sends it.
void hand_keyboard_back(const TakenFrom& record) {
  if (relock_pointer(record.label, record.at)) return;
  if (record.other_program) {
    if (platform::give_keyboard_to_window(*record.other_program)) {
      core::debug_line("popup: the keyboard went back to the program he was in");
      return;
    }
  }
  const core::MainWindowReading main = core::read_main_window_here();
  if (main.exists && main.visible) return;
  core::debug_line("popup: nothing to give the keyboard back to; the desktop gives it on");
}

// Main thread: her Escape, pressed while she was up without the keyboard, also
// reached the focused page; a game there keeps its pointer lock.
void keep_pointer_after_escape() {
  std::optional<Clock::time_point> pressed;
  {
    std::lock_guard hold(escape_record_lock);
    // Taken out with the reading, so one press is used once. A press 2 s old or more had nothing
    // to do with this dismissal and is dropped.
    pressed = std::exchange(escape_pressed, std::nullopt);
  }
  if (!pressed || Clock::now() - *pressed >= std::chrono::seconds(2)) return;
  const auto who = focused_window_label();
  if (!who || *who == "popup") return;
  const auto view = page_view_for(*who);
  if (!view) return;
  // A page that does not define the function answers 'none' instead of raising an error.
  core::run_view_script(*view, "window.__tamlixRelock?window.__tamlixRelock(2000,true):'none'");
  core::debug_linef("pointer lock: her Escape was not the game's; {} keeps its mouse", *view);
}

// Runs on its own thread until his keys are up. seq is the pop_seq of the showing it waits for:
// dismiss raises that number, so a wait left from an earlier showing ends without touching a later
// one.
void keys_up_wait(std::uint64_t seq) {
  const auto start = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(KEYS_UP_POLL);
    if (!popup_exists()) return;
    if (popup_state().pop_seq.load() != seq || !popup_is_up()) {
      core::debug_line("popup gone before his keys came up; the keyboard stays where it is");
      return;
    }
    const auto waited = Clock::now() - start;
    // After KEYS_UP_LONGEST the popup takes the keyboard even with a key down, so a key that stays
    // held cannot put it off for good.
    if (keys_held() && waited < KEYS_UP_LONGEST) continue;
    core::debug_linef("popup takes the keyboard {} ({} ms)",
                      waited < KEYS_UP_LONGEST ? "now his keys are up" : "though a key is still held",
                      std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    (void)core::post_to_main_thread([] {
      if (!popup_exists()) return;
      // Makes give_popup_keyboard skip its test for held keys. Without it, a key still down at the
      // limit would start another wait.
      taking_now = true;
      give_popup_keyboard();
      taking_now = false;
    });
    return;
  }
}

// Waits up to 2 s for the main thread, so it must run on another one; arm_escape sees to that.
void hold_escape() {
  std::lock_guard hold(escape_hold_lock);
  // Read under the lock, so a run that had to queue acts on the latest wish and does nothing if an
  // earlier run has met it.
  const bool wanted = escape_wanted.load();
  if (wanted == escape_is_held.load()) return;
  const core::PopupPort p = popup_port();
  if (wanted) {
    if (!p.hold_escape) return;
    auto channel = core::make_answer_channel<Result<void>>();
    (void)core::post_to_main_thread([p, channel] {
      channel->send(p.hold_escape([] {
        core::debug_line("popup escape (held while up unfocused)");
        {
          std::lock_guard hold(escape_record_lock);
          escape_pressed = Clock::now();
        }
        // The popup's page normally decides what Escape does. If the event cannot be sent, the
        // popup is dismissed from here so the key still works.
        if (auto sent = core::emit("dovrin://popup-escape", nullptr, core::EventTarget::popup_window); !sent) {
          core::debug_linef("could not emit {}: {}", "dovrin://popup-escape", sent.error());
          dismiss(false);
        }
      }));
    });
    // No answer within 2 s counts as a refusal, and the flag stays false.
    auto held = channel->wait_for(std::chrono::seconds(2)).value_or(fail("the main thread did not answer"));
    if (held) {
      escape_is_held = true;
      core::debug_line("popup escape held");
    } else {
      core::debug_linef("popup escape not held ({}); click her to put her away", held.error());
    }
    return;
  }
  if (p.release_escape) {
    auto channel = core::make_answer_channel<Result<void>>();
    (void)core::post_to_main_thread([p, channel] { channel->send(p.release_escape()); });
    auto let = channel->wait_for(std::chrono::seconds(2)).value_or(fail("the main thread did not answer"));
    if (!let) core::debug_linef("popup escape could not be let go ({})", let.error());
  }
  escape_is_held = false;
  core::debug_line("popup escape let go");
}

}  // namespace

// False also when the main thread does not answer within 500 ms or the port cannot tell.
bool popup_has_keyboard() {
  const core::PopupPort p = popup_port();
  return read_on_main<bool>([p] { return p.is_key && p.is_key(); }, false, std::chrono::milliseconds(500));
}

// None when the port names no window of ours; give_popup_keyboard then looks for another program's
// window.
std::optional<std::string> focused_window_label() {
  const core::PopupPort p = popup_port();
  return p.focused_label ? p.focused_label() : std::nullopt;
}

// The main window can show different apps, so the one in front is asked for. A view is returned
// after the port confirms that it exists.
std::optional<std::string> page_view_for(const std::string& label) {
  std::optional<std::string> view;
  if (label.starts_with("vapp-")) {
    view = label;  // an installed app's own window holds one page
  } else if (label == "main") {
    const PopupNeeds needs = popup_needs();
    if (needs.front_app_view) view = needs.front_app_view();
  }
  const core::PopupPort p = popup_port();
  if (view && p.has_view && p.has_view(*view)) return view;
  return std::nullopt;
}

// True means the keyboard went to the window, whether or not it has a page to ask; false lets
// hand_keyboard_back try the other program.
bool relock_pointer(const std::optional<std::string>& label, std::chrono::steady_clock::time_point taken_at) {
  if (!label) return false;
  const core::PopupPort p = popup_port();
  if (!p.give_keyboard_to || !p.give_keyboard_to(*label)) return false;
  const auto view = page_view_for(*label);
  if (!view) {
    core::debug_linef("pointer lock: keyboard back to {}", *label);
    return true;
  }
  // The page gets the time since the popup took the keyboard plus 3000 ms: after 4 s that is 7000.
  core::run_view_script(*view, fmt::format("window.__tamlixRelock?window.__tamlixRelock({}):'none'",
                                           millis_since(taken_at) + 3000));
  core::debug_linef("pointer lock: keyboard back to {} (its page asked to take the mouse again if she took it)", *label);
  return true;
}

// With keys down the popup is shown without the keyboard, and keys_up_wait calls this again later.
// Otherwise the taking is posted to the main thread.
void give_popup_keyboard() {
  if (!taking_now && keys_held()) {
    show_popup();
    core::debug_line("popup up; the keyboard waits for his held keys to come up");
    // Read after show_popup, so the wait belongs to this showing.
    const std::uint64_t seq = popup_state().pop_seq.load();
    // Without the thread the popup stays up without the keyboard.
    (void)core::start_detached("popup-keys-up", [seq] { keys_up_wait(seq); });
    return;
  }
  auto posted = core::post_to_main_thread([] {
    if (!popup_exists()) return;
    // The owner has to be read before take_popup_keyboard, after which it would be the popup
    // itself.
    const auto who = focused_window_label();
    // Another program's window, to hand the keyboard back to it.
    const auto other = who ? std::nullopt : platform::keyboard_window();
    {
      std::lock_guard hold(taken_lock);
      // If the popup already has the keyboard, neither branch applies and the note keeps the first
      // owner, so a repeated call does not lose the way back.
      if (!who) {
        taken_from = {std::nullopt, Clock::now(), other};
      } else if (*who != "popup") {
        core::debug_linef("pointer lock: the popup took the keyboard from {}", *who);
        taken_from = {who, Clock::now(), std::nullopt};
      }
    }
    mark_shown();
    take_popup_keyboard();
    reveal_popup();
  });
  if (!posted) show_popup();
}

// With the keyboard the popup gets Escape by itself, so the grab is for the other case.
void arm_escape_if_unfocused() {
  if (popup_exists() && popup_has_keyboard()) return;
  escape_wanted = true;
  arm_escape();
}

void arm_escape() { (void)core::start_detached("popup-escape", hold_escape); }

void let_escape_go() {
  // The second test covers a grab still in place after its wish was withdrawn. With neither, no
  // thread is started.
  if (escape_wanted.exchange(false) || escape_is_held.load()) arm_escape();
}

bool escape_held() { return escape_is_held.load(); }

void forget_keyboard_owner() {
  std::lock_guard hold(taken_lock);
  taken_from = {};
}

void dismiss(bool read) {
  if (read) emit_logged("dovrin://read-in-popup", nullptr, core::EventTarget::main_window);
  clear_pending_reports(popup_state());
  // Raised before the popup is hidden, which ends a keys_up_wait still running for it.
  ++popup_state().pop_seq;
  put_away_giving_keyboard_back();
}

void put_away_giving_keyboard_back() {
  if (!popup_exists()) return;
  // Asked before hide_popup, since a hidden popup no longer shows whether it had the keyboard.
  const bool had = popup_has_keyboard();
  TakenFrom record;
  {
    std::lock_guard hold(taken_lock);
    // Taken out of the shared note, so a second dismissal cannot hand the keyboard back again.
    record = std::exchange(taken_from, {});
  }
  if (record.label) core::debug_linef("popup dismissed: had the keyboard={}, taken from \"{}\"", had, *record.label);
  hide_popup();
  auto posted = core::post_to_main_thread([had, record] {
    if (had) hand_keyboard_back(record);
    else keep_pointer_after_escape();
  });
  if (!posted) core::debug_linef("popup: the keyboard stays where it is: {}", posted.error());
}

// Keeps the first MAX_READ_IDS usable ids in their order. Ids that are empty, too long, not UTF-8,
// repeated or hold control characters are passed over and do not count towards the limit.
std::vector<std::string> read_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  for (const auto& id : ids) {
    if (kept.size() >= MAX_READ_IDS) break;
    // The UTF-8 test must come before the loop below, because g_utf8_next_char expects valid text.
    if (id.empty() || id.size() > MAX_READ_ID_BYTES || !g_utf8_validate(id.data(), static_cast<gssize>(id.size()), nullptr))
      continue;
    bool clean = true;
    for (const char* c = id.data(); c < id.data() + id.size(); c = g_utf8_next_char(c)) {
      const gunichar u = g_utf8_get_char(c);
      if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) clean = false;
    }
    if (clean && std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
  }
  return kept;
}

void popup_read(const std::vector<std::string>& ids) {
  const auto kept = read_ids(ids);
  // With no usable id nothing is sent, so the main window does not get an empty list.
  if (kept.empty()) return;
  emit_logged("dovrin://read-in-popup", nlohmann::ordered_json{{"ids", kept}}, core::EventTarget::main_window);
}

void tour_popup_done() { (void)core::emit("dovrin://popup-tour-done", nullptr); }

void reset_keyboard_for_tests() {
  forget_keyboard_owner();
  {
    std::lock_guard hold(escape_record_lock);
    escape_pressed.reset();
  }
  escape_wanted = false;
  escape_is_held = false;
}

}  // namespace tamlix::popup_voice
