#pragma once
// What the recording rig's main-thread steps share: a window's content, the
// widget under a point, points on the screen, and waiting on the event loop
// without blocking it.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamlix::window::gtk {

// The widget the window holds below its title bar; null when it holds none.
GtkWidget* content_view(GtkWindow* window);

// The deepest visible widget under (x, y), the point given in `root`'s own
// coordinates; `root` itself when no child is there; null outside `root`.
GtkWidget* widget_at(GtkWidget* root, double x, double y);

// The widget's top-left corner on the screen; none until it is realized.
std::optional<std::pair<double, double>> screen_origin(GtkWidget* widget);

// The widget's frame in another widget's coordinates (x, y, width, height).
struct Frame {
  double x = 0, y = 0, w = 0, h = 0;
};
Frame frame_in(GtkWidget* widget, GtkWidget* base);

// The GObject type name: "WebKitWebView", "GtkButton"...
std::string class_name(gpointer object);
// The children of a container, internal ones included; none for anything else.
std::vector<GtkWidget*> children_of(GtkWidget* container);

// Checks `ready` on the event loop every 20 ms until it holds or `limit`
// passes, then runs `then` (main thread, never blocks the loop).
void when_ready(std::function<bool()> ready, std::chrono::milliseconds limit, std::function<void()> then);

// The X server's time now, for the events the rig makes.
guint32 server_time(GtkWidget* widget);

}  // namespace tamlix::window::gtk
