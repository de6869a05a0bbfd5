#pragma once
// Monitors of every input event in the program's own windows, run before GTK
// delivers the event; a monitor may swallow it.
#include <gtk/gtk.h>

#include <functional>

namespace tamlix::window::gtk {

// Answers false to swallow the event.
using EventMonitor = std::function<bool(GdkEvent*)>;

void add_event_monitor(EventMonitor monitor);

}  // namespace tamlix::window::gtk
