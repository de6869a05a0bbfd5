/*
 * Takes over GDK's one event handler when the first monitor is added, then runs monitors in the
 * order added and hands unswallowed events to GTK.
 */
#include "window/gtk/event_hub.hpp"

#include <vector>

namespace tamlix::window::gtk {
namespace {

std::vector<EventMonitor>& monitors() {
  static auto* m = new std::vector<EventMonitor>();
  return *m;
}

void dispatch(GdkEvent* event, gpointer) {
  for (auto& monitor : monitors())
    if (!monitor(event)) return;
  gtk_main_do_event(event);
}

}  // namespace

void add_event_monitor(EventMonitor monitor) {
  if (monitors().empty()) gdk_event_handler_set(dispatch, nullptr, nullptr);
  monitors().push_back(std::move(monitor));
}

}  // namespace tamlix::window::gtk
