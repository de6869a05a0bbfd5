/*
 * Draws the program's icon, gives a window its title bar, and puts the application menu behind a
 * button there. Set-up has two stages: install_title_bar creates the button greyed out and wires
 * the actions and Ctrl+Q, then build_app_menu fills the menu and enables the button. The two meet
 * through menu_button and through action names, since the menu entries find the window's action
 * group by the prefix "app".
 */
#include "window/gtk/menu.hpp"

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "build_info.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/lifecycle.hpp"
#include "window/gtk/pages.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {
namespace {

// Null until install_title_bar runs, and replaced each time it runs again. The header bar owns the
// widget; no reference is held here.
GtkWidget* menu_button = nullptr;

// The program's mark, drawn here so that every window and the About box have
// one: the prompt chevron on a dark rounded square.
GdkPixbuf* draw_app_icon(int size) {
  // Every measure is a share of the size, so at 128 the corner radius is 28.16 and the chevron
  // runs from (48.64, 35.84) through (81.92, 64) to (48.64, 92.16).
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;
  const double r = s * 0.22;
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, s - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0x10 / 255.0, 0x15 / 255.0, 0x1c / 255.0);
  cairo_fill(cr);
  cairo_set_line_width(cr, s * 0.11);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_source_rgb(cr, 0x7d / 255.0, 0xd3 / 255.0, 0xc0 / 255.0);
  cairo_move_to(cr, s * 0.38, s * 0.28);
  cairo_line_to(cr, s * 0.64, s * 0.5);
  cairo_line_to(cr, s * 0.38, s * 0.72);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // The pixbuf gets its own copy of the pixels, so the surface can go right after.
  GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return icon;
}

// Drawn once and kept for the program's life; callers borrow it and must not unref it.
GdkPixbuf* app_icon() {
  static GdkPixbuf* icon = draw_app_icon(128);
  return icon;
}

// The action is declared with a string parameter, so GLib lets no other type through to here.
void on_item(GSimpleAction*, GVariant* parameter, gpointer) {
  on_menu_event(g_variant_get_string(parameter, nullptr));
}

void on_about(GSimpleAction*, GVariant*, gpointer) {
  gtk_show_about_dialog(find_window("main"), "program-name", "Tamlix", "version", core::kVersion, "logo", app_icon(),
                        "comments", "Tamlix \xE2\x80\x94 one window for running Dovrin HQ", nullptr);
}

// The exit line is written while the main loop still runs; gtk_main_quit only asks that loop to
// end.
void on_quit(GSimpleAction*, GVariant*, gpointer) {
  on_exit();
  gtk_main_quit();
}

}  // namespace

// Call it before the window is shown, because GTK settles the window's decorations when it is
// realized.
void install_title_bar(GtkWindow* window) {
  // Every window of the program takes the mark; without one the About box shows a missing image.
  if (GList* icons = gtk_window_get_default_icon_list(); icons != nullptr)
    g_list_free(icons);
  else
    gtk_window_set_default_icon(app_icon());
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), "Tamlix");
  menu_button = gtk_menu_button_new();
  gtk_button_set_image(GTK_BUTTON(menu_button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text(menu_button, "Tamlix");
  gtk_widget_set_sensitive(menu_button, FALSE);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), menu_button);
  gtk_window_set_titlebar(window, bar);

  GSimpleActionGroup* actions = g_simple_action_group_new();
  // One action serves all of the program's own entries; the string sent with it tells which was
  // chosen.
  GSimpleAction* item = g_simple_action_new("item", G_VARIANT_TYPE_STRING);
  g_signal_connect(item, "activate", G_CALLBACK(on_item), nullptr);
  GSimpleAction* about = g_simple_action_new("about", nullptr);
  g_signal_connect(about, "activate", G_CALLBACK(on_about), nullptr);
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(on_quit), nullptr);
  for (GSimpleAction* a : {item, about, quit}) {
    g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(a));
    g_object_unref(a);
  }
  gtk_widget_insert_action_group(GTK_WIDGET(window), "app", G_ACTION_GROUP(actions));
  g_object_unref(actions);

  GtkAccelGroup* keys = gtk_accel_group_new();
  // Takes the same two steps as the menu's Quit. Returning TRUE marks the key as handled.
  gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType) -> gboolean {
                                           on_exit();
                                           gtk_main_quit();
                                           return TRUE;
                                         }),
                                         nullptr, nullptr));
  gtk_window_add_accel_group(window, keys);
  g_object_unref(keys);
}

void build_app_menu() {
  if (menu_button == nullptr) {
    core::debug_line("app menu: the main window has no title bar");
    return;
  }
  GMenu* menu = g_menu_new();
  GMenu* top = g_menu_new();
  g_menu_append(top, "About Tamlix", "app.about");
  // The part after "::" becomes the action's string parameter: an id "x" gives "app.item::x", and
  // on_item receives "x".
  for (const MenuItem& item : app_menu_items(core::demo_available(), core::is_demo_instance()))
    g_menu_append(top, item.label.c_str(), ("app.item::" + item.id).c_str());
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(top));
  GMenu* end = g_menu_new();
  g_menu_append(end, "Quit Tamlix", "app.quit");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(end));
  // The button holds its own reference to the model, so the local ones are dropped below.
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), G_MENU_MODEL(menu));
  gtk_widget_set_sensitive(menu_button, TRUE);
  g_object_unref(top);
  g_object_unref(end);
  g_object_unref(menu);
}

}  // namespace tamlix::window::gtk
