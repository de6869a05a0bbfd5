/*
 * Builds the popup window, hooks its GTK signals and hands the popup's logic a table of native
 * steps through popup_port. Most steps look the window up by its label each time and do nothing,
 * or give a neutral answer, when it is gone. Signals carry news the other way: moves, focus
 * changes and close requests go to the engine's callbacks, while map and unmap keep an atomic flag
 * up to date for other threads. The fade, the waiting page and the pending keyboard request are
 * plain variables that belong to the main thread.
 */
#include "window/gtk/popup.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "core/app_log.hpp"
#include "platform/gtk/global_keys.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/glass.hpp"
#include "window/gtk/pages.hpp"
#include "window/gtk/rig_reports.hpp"
#include "window/gtk/views.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {
namespace {

// Read from any thread; written on the main thread as the window changes.
std::atomic<bool> popup_built{false};
// Follows the map and unmap signals, so it can be asked without touching GTK.
std::atomic<bool> popup_mapped{false};

// The popup's page waits for the main page's first screen: both pages share
// one web process, whose one thread would otherwise load the popup's page
// and its modules while the main page builds the screen he is waiting to
// see. A main page that never shows a screen holds it back a few seconds at
// most.
constexpr guint POPUP_PAGE_LATEST_S = 5;
// The view whose page is still held back, null when none is. A weak pointer resets it if the view
// dies first.
WebKitWebView* popup_waiting = nullptr;
// Remembers a main screen shown before the popup was built, in which case there is nothing to wait
// for.
bool main_shown_once = false;

void load_popup_page(WebKitWebView* view) {
  webkit_web_view_load_uri(view, page_url("popup.html").c_str());
}

// Called both by the first main screen and by the timer. Whichever comes first clears the waiting
// view and starts the load; the other finds null and returns, so the page is not loaded twice.
void release_popup_page() {
  WebKitWebView* view = popup_waiting;
  if (view == nullptr) return;
  // The registration has to go with the wait, or GObject would still write to this variable when
  // the view is destroyed later.
  g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&popup_waiting));
  popup_waiting = nullptr;
  load_popup_page(view);
}

void load_popup_page_after_main(WebKitWebView* view) {
  if (main_shown_once) {
    load_popup_page(view);
    return;
  }
  popup_waiting = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&popup_waiting));
  // The timer is not cancelled when the main page is quicker; it then fires once with nothing left
  // to release.
  g_timeout_add_seconds(POPUP_PAGE_LATEST_S, [](gpointer) -> gboolean {
    release_popup_page();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// The opacity animation under way (main thread).
struct Fade {
  // Opacity at the start and at the end, from 0 to 1; the times below are microseconds of the
  // monotonic clock.
  double from = 1;
  double to = 1;
  gint64 start_us = 0;
  gint64 length_us = 0;
};
Fade fade;
// The running timer's id, 0 when no fade runs. It must return to 0 whenever the timer ends, or
// stop_fade would remove a source that no longer exists.
guint fade_source = 0;

GtkWindow* popup_window() { return find_window("popup"); }

void stop_fade() {
  if (fade_source != 0) g_source_remove(fade_source);
  fade_source = 0;
}

// One step of the fade. Progress comes from the clock and not from a count of ticks, so late ticks
// make the fade coarser but not longer.
gboolean fade_tick(gpointer) {
  GtkWindow* popup = popup_window();
  if (popup == nullptr) {
    fade_source = 0;
    return G_SOURCE_REMOVE;
  }
  // Share of the time gone by, held within 0 and 1; a length of zero counts as finished, so the
  // first tick sets the final opacity.
  const double t = fade.length_us > 0
                       ? std::clamp(static_cast<double>(g_get_monotonic_time() - fade.start_us) / fade.length_us, 0.0, 1.0)
                       : 1.0;
  // Ease out on the way up, ease in on the way down.
  const double eased = fade.to > fade.from ? 1 - (1 - t) * (1 - t) : t * t;
  // Halfway from 0 to 1 the eased share is 1 - 0.5 * 0.5 = 0.75, so the opacity is 0.75. Halfway
  // from 1 to 0 it is 0.25, which gives 1 - 0.25 = 0.75 as well.
  gtk_widget_set_opacity(GTK_WIDGET(popup), fade.from + (fade.to - fade.from) * eased);
  if (t < 1) return G_SOURCE_CONTINUE;
  fade_source = 0;
  return G_SOURCE_REMOVE;
}

// Stops a running fade first, as its next tick would overwrite the value set here.
void set_alpha(double alpha) {
  stop_fade();
  if (GtkWindow* popup = popup_window()) gtk_widget_set_opacity(GTK_WIDGET(popup), alpha);
}

void animate_alpha(double alpha, std::chrono::milliseconds length) {
  GtkWindow* popup = popup_window();
  if (popup == nullptr) return;
  stop_fade();
  // Starts from the opacity on screen now, so a fade that replaces another goes on without a jump.
  // The length turns from milliseconds to microseconds: 200 becomes 200000.
  fade = Fade{gtk_widget_get_opacity(GTK_WIDGET(popup)), alpha, g_get_monotonic_time(),
              static_cast<gint64>(length.count()) * 1000};
  fade_source = g_timeout_add(8, fade_tick, nullptr);
}

// GTK's setting says whether animations are on, so the answer is its opposite; TRUE is the
// starting value.
bool reduced_motion() {
  gboolean animations = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
  return !animations;
}

// Above the other windows, on every workspace, out of the task bar.
void keep_floating(GtkWindow* popup) {
  gtk_window_set_keep_above(popup, TRUE);
  gtk_window_stick(popup);
}

// The keyboard was asked for before the strip was on screen: the server takes
// a focus only for a window it shows, so it is given once the map is done.
bool keyboard_when_mapped = false;

// Asks for the window first and then puts the focus on the web view inside it, so that typing
// reaches the page. Also run from the map-event hook, when the first request came too early.
void focus_popup(GtkWindow* popup) {
  gtk_window_present_with_time(popup, gtk_get_current_event_time());
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(popup)); gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(popup)))
    gdk_window_focus(gdk, gtk_get_current_event_time());
  if (WebKitWebView* view = find_webview("popup")) gtk_widget_grab_focus(GTK_WIDGET(view));
}

void order_front() {
  GtkWindow* popup = popup_window();
  if (popup == nullptr) return;
  // A plain show drops a keyboard request still waiting, so the coming map-event does not take the
  // focus.
  keyboard_when_mapped = false;
  keep_floating(popup);
  gtk_widget_show(GTK_WIDGET(popup));
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(popup))) gdk_window_raise(gdk);
}

void order_out() {
  if (GtkWindow* popup = popup_window()) gtk_widget_hide(GTK_WIDGET(popup));
}

// Shows the popup if need be and gives it the keyboard, at once or as soon as the server has
// mapped it.
void take_keyboard() {
  GtkWindow* popup = popup_window();
  if (popup == nullptr) return;
  keep_floating(popup);
  // Set before focus_popup, because presenting a hidden window maps it and the map-event hook then
  // reads this flag.
  keyboard_when_mapped = !gtk_widget_get_mapped(GTK_WIDGET(popup));
  focus_popup(popup);
}

// Raises the popup, and with move_here first brings it to the current desktop. The move needs an
// X11 window that already exists; elsewhere that part is passed over.
void bring_here(bool move_here) {
  GtkWindow* popup = popup_window();
  if (popup == nullptr) return;
  keep_floating(popup);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(popup));
  if (move_here && gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    gdk_x11_window_move_to_current_desktop(gdk);
    // A popup without the keyboard is unmapped and mapped again on the new desktop. One that has
    // the keyboard is left mapped, since hiding it would lose the focus.
    if (!gtk_window_is_active(popup)) gtk_widget_hide(GTK_WIDGET(popup));
    gtk_widget_show(GTK_WIDGET(popup));
  }
  keep_floating(popup);
  gtk_widget_show(GTK_WIDGET(popup));
  if (gdk != nullptr) gdk_window_raise(gdk);
}

// Rounds the frame to whole pixels, so a height of 299.6 becomes 300, then fixes the window to
// that size and moves it.
void set_frame(const core::Rect& frame) {
  GtkWindow* popup = popup_window();
  if (popup == nullptr) return;
  const int w = static_cast<int>(std::lround(frame.width));
  const int h = static_cast<int>(std::lround(frame.height));
  // The smallest and largest size are both the strip's: the owner cannot resize it.
  GdkGeometry hints{};
  // The limits change along with the size: those of the last frame, left in place, would hold the
  // window to its old size.
  hints.min_width = hints.max_width = w;
  hints.min_height = hints.max_height = h;
  gtk_window_set_geometry_hints(popup, nullptr, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(popup, w, h);
  gtk_window_move(popup, static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)));
}

core::Rect rect_of(const GdkRectangle& r) {
  return core::Rect{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                    static_cast<double>(r.height)};
}

// Lists the monitors in GDK's index order, the same numbering monitor_of_window answers with. The
// list is empty when there is no display.
std::vector<core::PopupMonitor> popup_monitors() {
  std::vector<core::PopupMonitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    core::PopupMonitor pm;
    const char* model = gdk_monitor_get_model(m);
    // The model may be unknown, and a std::string must not be built from null.
    pm.name = model != nullptr ? model : "";
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    pm.frame = rect_of(r);
    // The work area leaves out what panels and docks reserve, so it can be smaller than the frame
    // read above.
    gdk_monitor_get_workarea(m, &r);
    pm.work_area = rect_of(r);
    pm.scale = gdk_monitor_get_scale_factor(m);
    pm.primary = m == primary;
    out.push_back(std::move(pm));
  }
  // Without a primary output the first monitor is the main one.
  if (primary == nullptr && !out.empty()) out.front().primary = true;
  return out;
}

GdkDevice* pointer_device() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

// Pointer position in root coordinates, the space the monitor frames use too; empty when there is
// no display, seat or pointer.
std::optional<std::pair<double, double>> pointer() {
  GdkDevice* device = pointer_device();
  if (device == nullptr) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(device, nullptr, &x, &y);
  return std::pair(static_cast<double>(x), static_cast<double>(y));
}

// The popup's GDK window is needed to ask for the button state, so the answer is false until the
// popup is realized.
bool mouse_pressed() {
  GdkDevice* device = pointer_device();
  GtkWindow* popup = popup_window();
  GdkWindow* gdk = popup != nullptr ? gtk_widget_get_window(GTK_WIDGET(popup)) : nullptr;
  if (device == nullptr || gdk == nullptr) return false;
  GdkModifierType mask{};
  gdk_device_get_state(device, gdk, nullptr, &mask);
  return (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK)) != 0;
}

// The program's own windows as the focus-loss watch looks at them: which
// has the keyboard, and whether a modal dialog (her file picker) is up.
struct OurWindows {
  // Set when a visible window of ours has the keyboard, the popup included; other_key leaves the
  // popup out.
  bool active = false;
  bool other_key = false;
  bool modal = false;
};
// Walks over GTK's toplevels and not the labelled windows, so dialogs without a label of their own
// are counted as well.
OurWindows our_windows() {
  OurWindows w;
  GtkWindow* popup = popup_window();
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWindow* win = GTK_WINDOW(l->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(win))) continue;
    if (gtk_window_is_active(win)) {
      w.active = true;
      if (win != popup) w.other_key = true;
    }
    if (gtk_window_get_modal(win)) w.modal = true;
  }
  // Only the list is ours to free; the windows in it belong to GTK.
  g_list_free(all);
  return w;
}

// The first window of ours (a page's window) that has the keyboard.
std::optional<std::string> focused_label() {
  for (const std::string& label : webview_labels())
    if (GtkWindow* w = find_window(label); w != nullptr && gtk_window_is_active(w)) return label;
  return std::nullopt;
}

bool give_keyboard_to(const std::string& label) {
  GtkWindow* w = find_window(label);
  // Presenting would bring back a hidden or minimized window, so those are refused and the caller
  // learns that nobody took the keyboard.
  if (w == nullptr || !gtk_widget_get_visible(GTK_WIDGET(w)) || (window_state(w) & GDK_WINDOW_STATE_ICONIFIED)) return false;
  gtk_window_present_with_time(w, gtk_get_current_event_time());
  if (WebKitWebView* view = find_webview(label)) gtk_widget_grab_focus(GTK_WIDGET(view));
  return true;
}

core::Rect window_frame() {
  GtkWindow* popup = popup_window();
  if (popup == nullptr) return {};
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(popup, &x, &y);
  gtk_window_get_size(popup, &w, &h);
  return core::Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h)};
}

// Index of the monitor the popup is on, empty while it is not mapped.
std::optional<std::size_t> monitor_of_window() {
  GtkWindow* popup = popup_window();
  GdkWindow* gdk = popup != nullptr ? gtk_widget_get_window(GTK_WIDGET(popup)) : nullptr;
  if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(popup))) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk);
  GdkMonitor* its = gdk_display_get_monitor_at_window(display, gdk);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (gdk_display_get_monitor(display, i) == its) return static_cast<std::size_t>(i);
  return std::nullopt;
}

// Any thread: the toolkit's own show and hide, queued on the main loop.
void plain_step(bool show) {
  // The wish to show travels as a non-null pointer and the wish to hide as null, so nothing is
  // allocated. The popup is looked up when the step runs, as it may be gone by then.
  g_idle_add(
      [](gpointer data) -> gboolean {
        if (GtkWindow* popup = popup_window()) {
          if (data != nullptr)
            gtk_widget_show(GTK_WIDGET(popup));
          else
            gtk_widget_hide(GTK_WIDGET(popup));
        }
        return G_SOURCE_REMOVE;
      },
      show ? GINT_TO_POINTER(1) : nullptr);
}

// Configure events also come for a change of size; the last position is kept so that only a real
// move is passed on. FALSE lets GTK go on with its own handling.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer) {
  static int last_x = G_MININT, last_y = G_MININT;
  if (event->x != last_x || event->y != last_y) {
    last_x = event->x;
    last_y = event->y;
    if (engine_needs().popup.moved) engine_needs().popup.moved();
  }
  return FALSE;
}

// The strip's top edge is its handle: a left press there drags the window, one
// below it goes to the page.
constexpr double kDragEdge = 18;

gboolean on_strip_press(GtkWidget*, GdkEventButton* event, gpointer) {
  // Only the single left press counts, from y 0 to 18 inclusive: a press at 18 drags, one at 19
  // reaches the page. The second press of a double click has another event type and passes
  // through.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1 || event->y < 0 || event->y > kDragEdge) return FALSE;
  GtkWindow* popup = popup_window();
  if (popup == nullptr) return FALSE;
  gtk_window_begin_move_drag(popup, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                             static_cast<gint>(event->y_root), event->time);
  // The press is used up, so the page does not see a click that began a drag.
  return TRUE;
}

gboolean on_popup_delete(GtkWidget*, GdkEvent*, gpointer) {
  if (engine_needs().popup.close_requested) engine_needs().popup.close_requested();
  return TRUE;  // the popup is kept for the whole run
}

// Serves both focus signals; the event's own field tells gain from loss. FALSE keeps GTK's focus
// handling running.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer) {
  if (engine_needs().popup.focus_changed) engine_needs().popup.focus_changed(event->in != 0);
  return FALSE;
}

// Runs after the view is registered, since the drag handler is attached to the view found by
// label.
void install_window_hooks(GtkWindow* popup) {
  g_signal_connect(popup, "map", G_CALLBACK(+[](GtkWidget*, gpointer) { popup_mapped = true; }), nullptr);
  g_signal_connect(popup, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     // GTK's "map" comes when the widget is mapped, this event when the server
                     // reports it, which is the moment a focus can succeed. The exchange clears
                     // the request, so one request gives the focus once.
                     if (std::exchange(keyboard_when_mapped, false)) focus_popup(GTK_WINDOW(w));
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(popup, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer) { popup_mapped = false; }), nullptr);
  g_signal_connect(popup, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     popup_built = false;
                     popup_mapped = false;
                     // A fade may still be running; its timer is removed together with the window.
                     stop_fade();
                   }),
                   nullptr);
  g_signal_connect(popup, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(popup, "delete-event", G_CALLBACK(on_popup_delete), nullptr);
  g_signal_connect(popup, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(popup, "focus-out-event", G_CALLBACK(on_focus), nullptr);
  // Before the page's own handling of the press.
  if (WebKitWebView* view = find_webview("popup")) g_signal_connect(view, "button-press-event", G_CALLBACK(on_strip_press), nullptr);
}

// The popup's native settings: above other windows, on every workspace, out
// of the task bar, never taking the focus when it is shown.
void apply_popup_native_settings(GtkWindow* popup) {
  // These hints and the visual are set before the window is first shown, as the window manager
  // reads the type at mapping and a visual must be chosen before the window is realized.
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
  // Read back from the widget: without an RGBA visual on the screen the old one stays, and its
  // depth tells whether the window can be see-through.
  bool opaque = visual == nullptr || gdk_visual_get_depth(visual) != 32;
  core::debug_linef("popup native level={} (floating+{}) shadow={} opaque={}", 5, 2, false, opaque);
}

}  // namespace

bool on_active_workspace(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return false;
  if (window_state(window) & GDK_WINDOW_STATE_STICKY) return true;
  guint32 desktop = gdk_x11_window_get_desktop(gdk);
  // On X11 a desktop number with all bits set means every desktop, so it counts as the current one
  // too.
  return desktop == 0xFFFFFFFFu || desktop == gdk_x11_screen_get_current_desktop(gdk_window_get_screen(gdk));
}

// Gathers GTK's and the window manager's view of one window into a record. A minimized window
// counts as not visible, and one that is not visible is not on the active space either.
core::Sighting sight_window(GtkWindow* window, bool joins_all_spaces) {
  GdkWindowState state = window_state(window);
  core::Sighting s;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
              !(state & GDK_WINDOW_STATE_ICONIFIED);
  s.on_active_space = s.visible && on_active_workspace(window);
  s.listed_here = is_main_thread() && s.on_active_space;
  s.alpha = gtk_widget_get_opacity(GTK_WIDGET(window));
  s.unoccluded = s.visible && !(state & GDK_WINDOW_STATE_WITHDRAWN);
  s.joins_all_spaces = joins_all_spaces;
  // Kept above other windows: the floating level.
  s.level = (state & GDK_WINDOW_STATE_ABOVE) ? 3 : 0;
  return s;
}

// Builds the window and its view but shows only the view inside, so the popup itself stays hidden.
// The view is registered under its label before the later steps, which look it up.
bool create_popup_window() {
  auto* popup = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(popup, "Dovrin");
  gtk_window_set_default_size(popup, 1100, 300);
  GdkGeometry hints{};
  hints.min_width = 400;
  hints.min_height = 300;
  // A minimum for the start only: the first set_frame replaces it with a fixed size.
  gtk_window_set_geometry_hints(popup, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(popup, FALSE);
  gtk_window_set_accept_focus(popup, TRUE);
  WebKitWebView* view = new_page_view("popup");
  gtk_container_add(GTK_CONTAINER(popup), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  add_window("popup", popup, view);
  load_popup_page_after_main(view);
  apply_popup_native_settings(popup);
  const char* glass = "vibrancy:HudWindow:r18";
  // A missing effect is not an error; the popup is built all the same and the log names the plain
  // backing.
  if (auto attached = attach_effect_view(popup, 13, true); !attached) {
    core::debug_linef("popup vibrancy failed ({}); CSS tint only", attached.error());
    glass = "transparent";
  }
  clear_window_backgrounds(popup, view);
  install_window_hooks(popup);
  popup_built = true;
  core::debug_linef("popup window created label={} glass_backend={}", "popup", glass);
  return true;
}

void main_screen_shown() {
  main_shown_once = true;
  release_popup_page();
}

// Fills the table the popup's logic calls. exists and visible read atomics, and plain_show and
// plain_hide queue their work; the entries that touch widgets directly belong on the main thread,
// as GTK demands.
core::PopupPort popup_port() {
  core::PopupPort p;
  p.exists = [] { return popup_built.load(); };
  p.visible = []() -> std::optional<bool> { return popup_mapped.load(); };
  p.alpha = [] {
    GtkWindow* popup = popup_window();
    // Without a window the popup counts as fully transparent.
    return popup != nullptr ? gtk_widget_get_opacity(GTK_WIDGET(popup)) : 0.0;
  };
  p.set_alpha = set_alpha;
  p.animate_alpha = animate_alpha;
  p.reduced_motion = reduced_motion;
  p.order_front = order_front;
  p.order_out = order_out;
  p.take_keyboard = take_keyboard;
  p.is_key = [] {
    GtkWindow* popup = popup_window();
    return popup != nullptr && gtk_window_is_active(popup);
  };
  p.sight = [] {
    GtkWindow* popup = popup_window();
    if (popup == nullptr) return core::Sighting{};
    // A sticky window is on every workspace, which is what the last argument asks.
    return sight_window(popup, (window_state(popup) & GDK_WINDOW_STATE_STICKY) != 0);
  };
  p.bring_here = bring_here;
  p.set_frame = set_frame;
  p.content_height = [](const core::Rect& frame) { return frame.height; };  // no frame of its own
  p.monitors = popup_monitors;
  p.pointer = pointer;
  p.mouse_pressed = mouse_pressed;
  p.app_active = [] { return our_windows().active; };
  p.other_window_key = [] { return our_windows().other_key; };
  p.modal_open = [] { return our_windows().modal; };
  p.focused_label = focused_label;
  p.give_keyboard_to = give_keyboard_to;
  p.has_view = [](const std::string& label) { return find_webview(label) != nullptr; };
  p.frame = window_frame;
  p.monitor_of_window = monitor_of_window;
  p.backing_scale = [] {
    GtkWindow* popup = popup_window();
    return popup != nullptr ? static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(popup))) : 1.0;
  };
  // Binds Escape for the whole desktop, so it works while another program has the keyboard.
  // release_escape must use the same key name to undo it.
  p.hold_escape = [](std::function<void()> pressed) { return platform::bind_global_key("Escape", std::move(pressed)); };
  p.release_escape = []() -> Result<void> {
    platform::unbind_global_key("Escape");
    return {};
  };
  p.rig_hides_windows = rig_hides_windows;
  p.plain_show = [] { plain_step(true); };
  p.plain_hide = [] { plain_step(false); };
  return p;
}

}  // namespace tamlix::window::gtk
