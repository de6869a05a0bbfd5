#pragma once
// What the recording rig reports about the windows, and how it keeps them
// out of sight while it runs. All main thread.
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "window/rig_ops.hpp"

namespace tamlix::window::gtk {

// Whether the rig keeps the windows out of sight, as it was started.
void keep_rig_hiding(bool hide);
bool rig_hides_windows();

// While the rig hides the windows: each page window fully transparent and
// deaf to the real pointer (the rig's own events still reach it).
void hide_windows_for_rig();

// The rig's copy has no task bar entry of its own.
void keep_rig_out_of_task_bar();

// "windows": every web view with its window.
nlohmann::ordered_json windows_report();
// "views": the window's widgets and what lies under a point.
nlohmann::ordered_json view_frames(GtkWindow* window, double x, double y);
// "native": changes and reports the window's desktop state.
nlohmann::ordered_json native_window_report(GtkWindow* window, const window::NativeOp& op);
// "keyboard": which window and widget hold the keyboard.
nlohmann::ordered_json keyboard_report();

}  // namespace tamlix::window::gtk
