#pragma once
// The recording rig's synthetic input: key, mouse and scroll events made on
// the main thread and delivered to one of the program's windows, through
// GTK's own event paths, also while the windows are transparent.
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "window/rig_ops.hpp"

namespace tamlix::window::gtk {

// Each runs on the main thread with the op's window. The events of the first
// three wait in the event queue (or are delivered at once, as the op says).
void post_key_event(GtkWindow* window, const window::KeyOp& op);
void send_mouse_event(GtkWindow* window, const window::ClickOp& op);
void drag_in_window(GtkWindow* window, const window::DragOp& op);

// Delivers one scroll event to the widget under the point; the scroll report.
nlohmann::ordered_json scroll_at(GtkWindow* window, const window::WheelOp& op);

}  // namespace tamlix::window::gtk
