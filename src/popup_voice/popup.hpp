#pragma once
// The popup window as a floating strip: shown without the keyboard, revealed
// once its page has drawn, faded in and out, taken off the screen after a
// hide, checked after a show that it really is where the owner is. Window
// steps run on the main thread; the operations marked "any thread" post them
// there. Each delayed step carries the show generation it was started under
// and does nothing once that has moved on.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/popup_port.hpp"
#include "core/result.hpp"
#include "core/state_words.hpp"
#include "core/window_port.hpp"
#include "popup_voice/popup_glide.hpp"

namespace tamlix::popup_voice {

inline constexpr std::chrono::milliseconds FADE_IN{140};
// The longest a show waits for its page before it fades in anyway.
inline constexpr std::chrono::milliseconds REVEAL_CAP{260};
// How long after a reveal the strip is looked for where he is.
inline constexpr std::chrono::milliseconds SEEN_CHECK{500};
// The remedies one show may try.
inline constexpr std::uint8_t MAX_REMEDIES = 2;

// What the popup needs of its neighbours, handed over with its window.
struct PopupNeeds {
  // Plays the chime: whether it played, or why it could not.
  std::function<Result<bool>()> play_chime;
  // A question waits for him (the permission gate's, or the drawer's Allow card).
  std::function<bool()> question_open;
  // The label of the installed app's view over the main window that he sees
  // (the one shown last of those not put away), if any.
  std::function<std::optional<std::string>()> front_app_view;
};

// Start-up hands over the popup window once its toolkit is up; without it
// (command-line modes, tests without a fake) there is no popup.
void install_popup_port(core::PopupPort port, PopupNeeds needs = {});
void remove_popup_port();
// Any thread: the popup window exists.
bool popup_exists();
PopupNeeds popup_needs();
// The steps that glide and fade the strip, taken from the installed port.
PopupMotionHooks popup_motion_hooks();

// Any thread: the popup is shown and no hide is under way; false when its
// visibility cannot be read.
bool popup_is_up();
// Any thread: mapped (whatever its fade); none without a popup or a reading.
std::optional<bool> popup_visible();
// Any thread: shown for the owner and not hidden since.
bool popup_shown();

// Main thread: the bookkeeping at the start of every show.
void mark_shown();
// Any thread: shows the popup without taking the keyboard.
void show_popup();
// Main thread: shows the popup and gives it the keyboard.
void take_popup_keyboard();
// Main thread: fades the show in now, or once its page has drawn.
void reveal_popup();
// Any thread: the reveal's second half, for the show `generation` (none: the
// show waiting now); `reason` goes to the log.
void fade_in_when_painted(std::optional<std::uint64_t> generation, std::string reason);
// Any thread: fades the popup out and takes it off the screen.
void hide_popup();
// Main thread: animates the popup's opacity (at once when the desktop asks
// for no motion; always to 0 while the rig keeps the windows hidden).
void fade_window(std::chrono::milliseconds duration, double alpha);
// Main thread: the where-check after a reveal and while the popup is up.
void order_popup_front(std::string_view reason);

// Visible, on the workspace shown now, listed there and on every workspace.
bool sighting_here(const core::Sighting& s);
// Here, and not clear.
bool sighting_seen_here(const core::Sighting& s);

// The installed window (empty members without one).
core::PopupPort popup_port();

// Main thread: the strip's frame at once, and the page told its height.
void set_strip_frame(const core::Rect& frame);
// The page told the strip's height: "window.__zorvStrip&&window.__zorvStrip(312.50)".
std::string strip_height_script(double height);
void tell_page(const core::Rect& frame);

// The main window as the pops see it.
core::MainWindowState presence_of(const std::optional<core::MainWindowReading>& reading);

// The show generation, the reveal waiting (0: none) and the remedies tried
// for the current show, for tests and logs.
std::uint64_t show_generation();
std::uint64_t reveal_pending();

// The popup page's commands.
void popup_painted();
std::string popup_glass(bool opaque);

// The window's own events.
void popup_close_requested();
void popup_focus_changed(bool gained);

// Forgets every show (tests).
void reset_popup_for_tests();

}  // namespace tamlix::popup_voice
