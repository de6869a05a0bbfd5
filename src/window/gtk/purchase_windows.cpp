/*
 * Gives the purchase code its windows by filling a PurchaseWindowPort with GTK functions and
 * installing it. Both openers build a toplevel, put a web view in it, register the pair under the
 * spec's label and only then load the address and show the window. Later calls carry just that
 * label and look the window up again, so no window pointer is kept here between calls. The sheet
 * also carries a callback tied to its window's "destroy" signal.
 */
#include "window/gtk/purchase_windows.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "purchases/purchase_host.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/glass.hpp"
#include "window/gtk/views.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {
namespace {

namespace pu = tamlix::purchases;

Result<void> open_checkout(const pu::CheckoutWindowSpec& spec) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (window == nullptr) return fail("the window system made no window");
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The store's page: no way to call the program, never one of our pages.
  WebKitWebView* view = new_outside_view(spec.label);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  add_window(spec.label, window, view);
  webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  return {};
}

// Returns none for an unknown label, a window not yet realized or an empty size, so a caller has
// to handle a missing geometry even while the window exists.
std::optional<pu::WindowGeometry> geometry_of(const std::string& label) {
  GtkWindow* window = find_window(label);
  if (window == nullptr || !gtk_widget_get_realized(GTK_WIDGET(window))) return std::nullopt;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &w, &h);
  if (w <= 0 || h <= 0) return std::nullopt;
  // GTK gives logical pixels; the placement works from physical ones and the scale.
  const double s = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  // At scale 2, a window at (100, 50) of 400 by 300 logical pixels comes out as 200, 100, 800 and
  // 600.
  return pu::WindowGeometry{s, x * s, y * s, w * s, h * s};
}

// Only borrows the function: the signal connection made in open_sheet owns it and deletes it.
// Calling an empty std::function would throw, hence the test.
void on_sheet_destroyed(GtkWidget*, gpointer data) {
  auto* gone = static_cast<std::function<void()>*>(data);
  if (*gone) (*gone)();
}

Result<void> open_sheet(const pu::SheetWindowSpec& spec, std::function<void()> destroyed) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (window == nullptr) return fail("the window system made no window");
  gtk_window_set_title(window, "Purchase");
  gtk_window_set_default_size(window, spec.width, spec.height);
  // A window that can't be resized follows its size request rather than its default size, so the
  // request is what holds the sheet at the spec's size.
  gtk_widget_set_size_request(GTK_WIDGET(window), spec.width, spec.height);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_focus_on_map(window, TRUE);
  gtk_window_set_accept_focus(window, TRUE);
  if (spec.parent)
    if (GtkWindow* parent = find_window(*spec.parent)) gtk_window_set_transient_for(window, parent);
  // Both coordinates are needed; with only one of them the sheet is centred.
  if (spec.x && spec.y) gtk_window_move(window, static_cast<int>(*spec.x), static_cast<int>(*spec.y));
  else gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  WebKitWebView* view = new_page_view(spec.label);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  add_window(spec.label, window, view);
  // Clear window and page: the card draws its own shape and shadow.
  clear_window_backgrounds(window, view);
  // The callback moves to the heap because the handler outlives this call. The closure's notify
  // deletes it when the handler goes away, so on_sheet_destroyed must not.
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_sheet_destroyed), new std::function<void()>(std::move(destroyed)),
                        +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                        static_cast<GConnectFlags>(0));
  // The page closes its own window once it has shown the end.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }), window);
  webkit_web_view_load_uri(view, page_url(spec.page).c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  return {};
}

}  // namespace

void install_purchase_windows() {
  pu::PurchaseWindowPort port;
  port.open_checkout = open_checkout;
  port.address = [](const std::string& label) -> std::optional<std::string> {
    // Two answers to keep apart: none means the window is gone, while an empty string means it is
    // there but has no address yet.
    if (find_window(label) == nullptr) return std::nullopt;
    WebKitWebView* view = find_webview(label);
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    return std::string(uri != nullptr ? uri : "");
  };
  port.exists = [](const std::string& label) { return find_window(label) != nullptr; };
  port.close = [](const std::string& label) {
    // Destroying a sheet this way also emits "destroy", so its callback runs just as when the page
    // closes itself.
    if (GtkWindow* window = find_window(label)) gtk_widget_destroy(GTK_WIDGET(window));
  };
  port.geometry = geometry_of;
  port.open_sheet = open_sheet;
  pu::install_purchase_window_port(std::move(port));
}

}  // namespace tamlix::window::gtk
