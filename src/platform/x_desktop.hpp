#pragma once
// The owner's X desktop as the guards see it: which window is in front and
// whose it is, bringing a window back to the front, and how long he has not
// touched his keyboard or pointer. Everything asks the display named by this
// process's DISPLAY; libX11 and its extensions are loaded when first needed,
// so a process that never asks never loads them.
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace tamlix::platform {

// An X window id.
using XWindowId = std::uint64_t;

// The window the window manager calls active (_NET_ACTIVE_WINDOW), or none
// when there is no display, no window manager that says, or no active window.
std::optional<XWindowId> front_window();

// The process that owns the window (_NET_WM_PID), or none.
std::optional<pid_t> window_pid(XWindowId window);

// Asks the window manager to activate the window, as a pager would. The
// outcome is not looked at.
void set_front_window(XWindowId window);

// The window of another program that has the keyboard: the active one the
// window manager names, else the server's focus window; none when no window
// has it or no display can tell.
std::optional<XWindowId> keyboard_window();

// Gives the window the keyboard back (the server's focus, and the window
// manager asked to activate it); false when it is gone or not on screen.
bool give_keyboard_to_window(XWindowId window);

// Whether any key (modifiers included) is down on the keyboard now; none
// when no display can tell.
std::optional<bool> any_key_down();

// Which input counts as his in seconds_since_input.
enum class InputSource {
  any,       // everything the server saw, synthetic XTEST input included
  hardware,  // physical devices only, where the server keeps their idle times apart
};

// Seconds since the owner's last key press, click or pointer move. With
// `hardware`, a server that does not keep the devices apart gives its
// combined time. None when no display can tell.
std::optional<double> seconds_since_input(InputSource source);

}  // namespace tamlix::platform
