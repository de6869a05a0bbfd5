/*
 * Decides whether the main page or a drawer tab holds the keyboard, through one flag and two
 * handlers around GTK's own focus change. While the flag is set, a focus move from the page to a
 * drawer view is stopped. A click on a drawer view clears the flag, and focus landing in the page
 * sets it again. The key monitor takes certain Control shortcuts pressed in the drawer and sends
 * them to the page. The page's view must be recorded before install_drawer_keys, which otherwise
 * returns without doing anything.
 */
#include "window/gtk/drawer_keys.hpp"

#include <atomic>
#include <set>

#include <nlohmann/json.hpp>

#include "core/app_log.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/event_hub.hpp"

namespace tamlix::window::gtk {
namespace {

// Main thread only, except the flag.
GtkWidget* main_page = nullptr;
GtkWindow* main_window = nullptr;
bool guard_installed = false;
// Atomic because the page's commands and release_page_keyboard store it without checking which
// thread they are on.
std::atomic<bool> keeps_keyboard{false};

std::set<GtkWidget*>& drawer_views() {
  static auto* v = new std::set<GtkWidget*>();
  return *v;
}

bool inside_page(GtkWidget* widget) {
  return widget != nullptr && main_page != nullptr && (widget == main_page || gtk_widget_is_ancestor(widget, main_page));
}

GtkWindow* window_of(GdkEvent* event) {
  GtkWidget* widget = gtk_get_event_widget(event);
  if (widget == nullptr) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

bool drawer_tab_has_keyboard(GtkWindow* window) {
  if (!is_main_thread() || main_page == nullptr || window == nullptr) return false;
  return is_drawer_view(gtk_window_get_focus(window));
}

bool keyboard_outside_page(GtkWindow* window) {
  if (!is_main_thread() || main_page == nullptr || window == nullptr) return false;
  GtkWidget* focus = gtk_window_get_focus(window);
  return focus != nullptr && !inside_page(focus);
}

// The guard: runs before the window moves its focus, and may refuse the move.
void before_set_focus(GtkWindow* window, GtkWidget* requested, gpointer) {
  // A null request means the window is clearing its focus, which the guard lets through.
  if (window != main_window || requested == nullptr || !keeps_keyboard.load()) return;
  // Only a move from the page to a drawer view is refused; one that starts at another tab or
  // widget goes ahead.
  if (!inside_page(gtk_window_get_focus(window)) || !is_drawer_view(requested)) return;
  core::debug_line("drawer keys: a drawer tab asked for the keyboard on its own; her page keeps it");
  // GTK moves the focus in this signal's default handler, which runs after this one, so stopping
  // the emission leaves the focus where it was.
  g_signal_stop_emission_by_name(window, "set-focus");
}

void after_set_focus(GtkWindow* window, GtkWidget* focused, gpointer) {
  if (window == main_window && inside_page(focused)) keeps_keyboard.store(true);
}

bool key_monitor(GdkEvent* event) {
  if (event->type != GDK_KEY_PRESS) return true;
  // Ctrl+Shift+G arrives as a capital G; lowered, it matches GDK_KEY_g below and the separate
  // shift flag makes it "prev".
  guint key = gdk_keyval_to_lower(event->key.keyval);
  // Lock keys are left out of the mask, so Control alone still matches with Num Lock on.
  auto mods = event->key.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK);
  bool shift = (event->key.state & GDK_SHIFT_MASK) != 0;
  if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_space) {
    // A key he presses in the drawer's tab counts as his click there.
    if (drawer_tab_has_keyboard(window_of(event))) engine_needs().drawer.key_in_tab();
    return true;
  }
  // Shortcuts are taken with Control.
  if (mods != GDK_CONTROL_MASK) return true;
  GtkWindow* window = window_of(event);
  if (window != main_window || main_page == nullptr) return true;
  const char* action = nullptr;
  if (key == GDK_KEY_f && !shift) action = "open";
  if (key == GDK_KEY_g && engine_needs().drawer.find_has_query()) action = shift ? "prev" : "next";
  if (action != nullptr) {
    // With the keyboard elsewhere the key passes on untouched; false is returned only for
    // shortcuts handled here.
    if (!drawer_tab_has_keyboard(window)) return true;
    core::debug_linef("drawer keys: find ({}) with a drawer tab's keyboard; the drawer's find bar", action);
    find_in_drawer(action);
    return false;
  }
  if (key == GDK_KEY_k && keyboard_outside_page(window)) {
    core::debug_line("drawer keys: Ctrl+K with the drawer's keyboard; the search on her page");
    search_from_drawer();
    return false;
  }
  return true;
}

bool click_monitor(GdkEvent* event) {
  if (event->type != GDK_BUTTON_PRESS || !is_main_thread() || main_page == nullptr) return true;
  if (window_of(event) != main_window) {
    engine_needs().drawer.window_click(false, 0, 0);
    return true;
  }
  // Cleared before the view sees the click, so the focus it then asks for gets past
  // before_set_focus.
  if (is_drawer_view(gtk_get_event_widget(event))) keeps_keyboard.store(false);
  // The point in the main page's coordinates, where the drawer placed its tabs.
  int ox = 0, oy = 0;
  GdkWindow* page_window = gtk_widget_get_window(main_page);
  if (page_window != nullptr) gdk_window_get_origin(page_window, &ox, &oy);
  // Root coordinates less the page window's origin: a press at 500 with the page starting at 200
  // gives 300.
  engine_needs().drawer.window_click(true, event->button.x_root - ox, event->button.y_root - oy);
  return true;
}

void focus_main_page() {
  if (main_page != nullptr) gtk_widget_grab_focus(main_page);
}

}  // namespace

void record_main_page_view(WebKitWebView* view) { main_page = GTK_WIDGET(view); }

void install_drawer_keys() {
  if (main_page == nullptr) return;
  GtkWidget* top = gtk_widget_get_toplevel(main_page);
  if (!GTK_IS_WINDOW(top)) return;
  main_window = GTK_WINDOW(top);
  if (!guard_installed) {
    guard_installed = true;
    g_signal_connect(main_window, "set-focus", G_CALLBACK(before_set_focus), nullptr);
    g_signal_connect_after(main_window, "set-focus", G_CALLBACK(after_set_focus), nullptr);
    core::debug_line("drawer keys: a drawer tab takes the keyboard from her page only on his click");
  }
  add_event_monitor(key_monitor);
  core::debug_line("drawer keys: watching Ctrl+K");
  add_event_monitor(click_monitor);
}

void add_drawer_view(GtkWidget* view) { drawer_views().insert(view); }
void remove_drawer_view(GtkWidget* view) { drawer_views().erase(view); }

bool is_drawer_view(GtkWidget* widget) {
  // Climbs through the parents, because the widget with the focus or the event may be a child of
  // the registered view.
  for (GtkWidget* w = widget; w != nullptr; w = gtk_widget_get_parent(w))
    if (drawer_views().contains(w)) return true;
  return false;
}

bool page_lacks_keyboard() {
  if (!is_main_thread() || main_page == nullptr) return true;
  GtkWidget* top = gtk_widget_get_toplevel(main_page);
  if (!GTK_IS_WINDOW(top)) return true;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
  if (focus == nullptr) return true;
  return !inside_page(focus);
}

void release_page_keyboard() { keeps_keyboard.store(false); }

bool drawer_has_keyboard() {
  if (!is_main_thread() || main_window == nullptr) return false;
  return gtk_window_is_active(main_window) && keyboard_outside_page(main_window);
}

nlohmann::ordered_json page_take_keyboard(const std::string& caller_label) {
  if (caller_label == "main") {
    keeps_keyboard.store(true);
    // This grabs the focus directly instead of posting it, so the command has to run on the main
    // thread.
    focus_main_page();
  }
  return nullptr;
}

bool page_claim_keyboard(const std::string& caller_label) {
  if (caller_label != "main") return false;
  keeps_keyboard.store(true);
  // Off the main thread page_lacks_keyboard answers true, so the grab is posted from there too.
  // The result then says whether the post succeeded.
  if (page_lacks_keyboard()) return post_to_main(focus_main_page);
  return true;
}

void find_in_drawer(const std::string& action) {
  // Only "open" moves the keyboard to the page; "next" and "prev" leave it in the tab.
  if (action == "open") post_to_main(focus_main_page);
  (void)emit_to_window("main", "dovrin://browser-find", nlohmann::json(action).dump());
}

void search_from_drawer() {
  post_to_main(focus_main_page);
  (void)emit_to_window("main", "dovrin://quick-open", "");
}

}  // namespace tamlix::window::gtk
