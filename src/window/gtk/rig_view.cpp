/*
 * Answers questions about GTK widgets, such as where they are, what they hold and which one is
 * under a point, and runs a callback later from the event loop. widget_at walks down through
 * children_of, turning the point into each child's own coordinates on the way. when_ready hands a
 * heap-made Waiting to a GLib timeout, which polls it and frees it when the timeout is removed.
 */
#include "window/gtk/rig_view.hpp"

#include <gdk/gdkx.h>

#include <vector>

namespace tamlix::window::gtk {
namespace {

struct Waiting {
  std::function<bool()> ready;
  std::chrono::steady_clock::time_point deadline;
  std::function<void()> then;
};

// `then` runs once on either outcome and is not told which, so a caller that cares must check
// again itself.
gboolean check_waiting(gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  if (!waiting->ready() && std::chrono::steady_clock::now() < waiting->deadline) return G_SOURCE_CONTINUE;
  waiting->then();
  return G_SOURCE_REMOVE;
}

void drop_waiting(gpointer data) { delete static_cast<Waiting*>(data); }

}  // namespace

std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> children;
  if (container != nullptr && GTK_IS_CONTAINER(container))
    gtk_container_forall(GTK_CONTAINER(container), [](GtkWidget* child, gpointer data) {
      static_cast<std::vector<GtkWidget*>*>(data)->push_back(child);
    }, &children);
  return children;
}

GtkWidget* content_view(GtkWindow* window) { return window != nullptr ? gtk_bin_get_child(GTK_BIN(window)) : nullptr; }

GtkWidget* widget_at(GtkWidget* root, double x, double y) {
  if (root == nullptr || !gtk_widget_get_visible(root) || !gtk_widget_get_mapped(root)) return nullptr;
  // The far edges are outside: a widget 100 wide is hit at x = 99 but not at 100.
  if (x < 0 || y < 0 || x >= gtk_widget_get_allocated_width(root) || y >= gtk_widget_get_allocated_height(root))
    return nullptr;
  if (GTK_IS_CONTAINER(root)) {
    const std::vector<GtkWidget*> children = children_of(root);
    // Later children are drawn over earlier ones.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      int dx = 0, dy = 0;
      if (!gtk_widget_translate_coordinates(*it, root, 0, 0, &dx, &dy)) continue;
      // For a child at (10, 20), the point (15, 25) becomes (5, 5).
      GtkWidget* hit = widget_at(*it, x - dx, y - dy);
      // A layer that lets clicks through (the drawer's tabs over the page) is
      // hit only where one of its children stands.
      if (hit == *it && GTK_IS_OVERLAY(root) && gtk_overlay_get_overlay_pass_through(GTK_OVERLAY(root), *it)) continue;
      if (hit != nullptr) return hit;
    }
  }
  return root;
}

std::optional<std::pair<double, double>> screen_origin(GtkWidget* widget) {
  GdkWindow* window = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
  if (window == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  // A widget without a window of its own draws in its parent's, so the origin found is that
  // window's and the widget's offset in it must be added.
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    x += a.x;
    y += a.y;
  }
  return std::pair<double, double>(x, y);
}

Frame frame_in(GtkWidget* widget, GtkWidget* base) {
  Frame f;
  int x = 0, y = 0;
  // With no base, or no way to translate, x and y stay 0 while the size is still filled in.
  if (base != nullptr && gtk_widget_translate_coordinates(widget, base, 0, 0, &x, &y)) {
    f.x = x;
    f.y = y;
  }
  f.w = gtk_widget_get_allocated_width(widget);
  f.h = gtk_widget_get_allocated_height(widget);
  return f;
}

std::string class_name(gpointer object) { return object != nullptr ? G_OBJECT_TYPE_NAME(object) : ""; }

void when_ready(std::function<bool()> ready, std::chrono::milliseconds limit, std::function<void()> then) {
  auto* waiting = new Waiting{std::move(ready), std::chrono::steady_clock::now() + limit, std::move(then)};
  // The first check comes after 20 ms, not at once; a limit of 50 ms ends at the check near 60 ms.
  g_timeout_add_full(G_PRIORITY_DEFAULT, 20, check_waiting, waiting, drop_waiting);
}

guint32 server_time(GtkWidget* widget) {
  GdkWindow* window = widget != nullptr ? gtk_widget_get_window(gtk_widget_get_toplevel(widget)) : nullptr;
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(window);
}

}  // namespace tamlix::window::gtk
