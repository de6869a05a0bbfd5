#include "window/gtk/popup.hpp"

#include "core/app_log.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/glass.hpp"
#include "window/gtk/pages.hpp"
#include "window/gtk/views.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {
namespace {

// The popup's native settings: above other windows, on every workspace, out
// of the task bar, never taking the focus when it is shown.
void apply_popup_native_settings(GtkWindow* popup) {
  gtk_window_set_type_hint(popup, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_keep_above(popup, TRUE);
  gtk_window_stick(popup);
  gtk_window_set_skip_taskbar_hint(popup, TRUE);
  gtk_window_set_skip_pager_hint(popup, TRUE);
  gtk_window_set_focus_on_map(popup, FALSE);
  // Not opaque: the strip's page draws its own rounded shape.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(popup))); rgba != nullptr)
    gtk_widget_set_visual(GTK_WIDGET(popup), rgba);
  // X11 has no non-activating panel class; the popup stays an ordinary window.
  core::debug_linef("popup nonactivating_panel={}", false);
  GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(popup));
  bool opaque = visual == nullptr || gdk_visual_get_depth(visual) != 32;
  core::debug_linef("popup native level={} (floating+{}) shadow={} opaque={}", 5, 2, false, opaque);
}

}  // namespace

bool create_popup_window() {
  // The popup's shared state record belongs to the popup module, which is not built yet.
  auto* popup = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(popup, "Dovrin");
  gtk_window_set_default_size(popup, 1100, 300);
  GdkGeometry hints{};
  hints.min_width = 400;
  hints.min_height = 300;
  gtk_window_set_geometry_hints(popup, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(popup, FALSE);
  gtk_window_set_resizable(popup, FALSE);
  gtk_window_set_accept_focus(popup, TRUE);
  WebKitWebView* view = new_page_view("popup");
  gtk_container_add(GTK_CONTAINER(popup), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  add_window("popup", popup, view);
  webkit_web_view_load_uri(view, page_url("popup.html").c_str());
  apply_popup_native_settings(popup);
  const char* glass = "vibrancy:HudWindow:r18";
  if (auto attached = attach_effect_view(popup, 13, true); !attached) {
    core::debug_linef("popup vibrancy failed ({}); CSS tint only", attached.error());
    glass = "transparent";
  }
  clear_window_backgrounds(popup, view);
  // The popup-displays thread and the popup's focus and move handlers belong
  // to the popup module; set-up starts them when it exists.
  core::debug_linef("popup window created label={} glass_backend={}", "popup", glass);
  return true;
}

}  // namespace tamlix::window::gtk
