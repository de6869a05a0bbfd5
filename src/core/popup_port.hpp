#pragma once
// The popup window as the popup's own logic reaches it. The window module
// builds the popup (a frameless strip above other windows, on every
// workspace) and fills this port; start-up hands it to the popup area once.
// Members marked "any thread" may be called anywhere; every other member runs
// on the main thread only.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/state_words.hpp"

namespace tamlix::core {

// One monitor as the popup places itself on it: top-left origin, points.
struct PopupMonitor {
  std::string name;  // the system's name for it; empty when it gives none
  Rect frame;
  Rect work_area;  // the frame less the desktop's panels
  double scale = 1;
  bool primary = false;
};

struct PopupPort {
  // Any thread: the popup window was built and still exists.
  std::function<bool()> exists;
  // Any thread: whether it is mapped; none when that cannot be read.
  std::function<std::optional<bool>()> visible;
  // Its opacity, 0 to 1, and setting it at once.
  std::function<double()> alpha;
  std::function<void(double alpha)> set_alpha;
  // Animates the opacity to `alpha` over `duration`: easing out when it
  // rises, easing in when it falls.
  std::function<void(double alpha, std::chrono::milliseconds duration)> animate_alpha;
  // The desktop asks for no animations.
  std::function<bool()> reduced_motion;
  // Maps and raises it without giving it the keyboard; unmaps it.
  std::function<void()> order_front;
  std::function<void()> order_out;
  // Shows it and gives it the keyboard (the key press's time stamp when known).
  std::function<void()> take_keyboard;
  // Whether it has the keyboard.
  std::function<bool()> is_key;
  // One look at where it is.
  std::function<Sighting()> sight;
  // Puts it back above the other windows on every workspace; with
  // `move_here`, first onto the workspace shown now.
  std::function<void(bool move_here)> bring_here;
  // Sets its frame at once, in screen points; the owner cannot resize it.
  std::function<void(const Rect& frame)> set_frame;
  // The height of the page inside a frame of that size.
  std::function<double(const Rect& frame)> content_height;
  // The monitors attached now, in the system's order.
  std::function<std::vector<PopupMonitor>()> monitors;
  // The pointer's position, and whether a mouse button is down now.
  std::function<std::optional<std::pair<double, double>>()> pointer;
  std::function<bool()> mouse_pressed;
  // A window of ours has the keyboard; one that is not the popup has it; a
  // modal dialog of ours (her file picker) is open.
  std::function<bool()> app_active;
  std::function<bool()> other_window_key;
  std::function<bool()> modal_open;
  // The label of the window of ours that has the keyboard ("popup" for the
  // popup); none when another program has it.
  std::function<std::optional<std::string>()> focused_label;
  // Gives the window of that label the keyboard: false when it is not there,
  // not shown or minimized.
  std::function<bool(const std::string& label)> give_keyboard_to;
  // Whether a web view of ours has that label.
  std::function<bool(const std::string& label)> has_view;
  // The popup's frame now, and the monitor it is on (an index of monitors()).
  std::function<Rect()> frame;
  std::function<std::optional<std::size_t>()> monitor_of_window;
  // Holds Escape for the whole desktop (`pressed` runs on each press), or lets it go.
  std::function<Result<void>(std::function<void()> pressed)> hold_escape;
  std::function<Result<void>()> release_escape;
  // Device pixels per point on its screen.
  std::function<double()> backing_scale;
  // Any thread: whether the recording rig keeps the windows out of sight.
  std::function<bool()> rig_hides_windows;
  // Any thread: shows or hides it straight through the toolkit, for when a
  // step cannot be posted to the main thread.
  std::function<void()> plain_show;
  std::function<void()> plain_hide;
};

}  // namespace tamlix::core
