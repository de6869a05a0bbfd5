#include "window/gtk/lifecycle.hpp"

#include <algorithm>
#include <chrono>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/threads.hpp"
#include "core/events.hpp"
#include "core/handoff.hpp"
#include "core/state_words.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/caret_rest.hpp"
#include "window/gtk/control.hpp"
#include "window/gtk/drawer_views.hpp"
#include "window/gtk/glass.hpp"
#include "window/gtk/menu.hpp"
#include "window/gtk/pages.hpp"
#include "window/gtk/popup.hpp"
#include "window/gtk/views.hpp"
#include "window/main_frame.hpp"
#include "window/pages.hpp"
#include "window/watchdog.hpp"

namespace tamlix::window::gtk {
namespace {

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);
  // The page shows them again when the window comes back.
  if (engine_needs().apps.window_closed) engine_needs().apps.window_closed();
  log_main_window_state("close");
  return TRUE;  // the window stays; only hidden
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  (void)emit_to_window("main", "dovrin://main-window-back", "");
  return FALSE;
}

// The size he gives the window is kept once it has stood still a moment;
// the size it opened at is not his choice and is not written.
struct FrameWatch {
  window::MainFrame kept;
  guint timer = 0;
};

FrameWatch& frame_watch() {
  static FrameWatch watch;
  return watch;
}

gboolean save_frame_now(gpointer data) {
  auto* window = GTK_WINDOW(data);
  FrameWatch& w = frame_watch();
  w.timer = 0;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const bool maximized = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window::MainFrame now = w.kept;
  now.maximized = maximized;
  if (!maximized) {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    if (width <= 0 || height <= 0) return G_SOURCE_REMOVE;
    now.width = static_cast<std::uint32_t>(width);
    now.height = static_cast<std::uint32_t>(height);
  }
  if (now.width == w.kept.width && now.height == w.kept.height && now.maximized == w.kept.maximized)
    return G_SOURCE_REMOVE;
  w.kept = now;
  auto saved = core::start_detached("main-frame-save", [now] {
    auto data = core::app_config_dir();
    if (!data) return;
    if (auto written = window::save_main_frame(*data, now); !written)
      core::debug_linef("main window: its size was not kept: {}", written.error());
  });
  if (!saved) core::debug_linef("main window: its size was not kept: {}", saved.error());
  return G_SOURCE_REMOVE;
}

gboolean on_frame_changed(GtkWidget* widget, GdkEvent*, gpointer) {
  FrameWatch& w = frame_watch();
  if (w.timer != 0) g_source_remove(w.timer);
  w.timer = g_timeout_add(500, save_frame_now, widget);
  return FALSE;
}

GdkRectangle work_area_for(GdkWindow* on) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (display != nullptr && on != nullptr) monitor = gdk_display_get_monitor_at_window(display, on);
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle work{};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &work);
  return work;
}

// Once shown, the whole window (its title bar, the borders it is grabbed by,
// its shadow: only the drawn window tells them) is brought inside the work
// area's height and centred in it, and its page inside the work area's
// width; a frame that fits stays where it was placed.
gboolean fit_frame_when_shown(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(fit_frame_when_shown), nullptr);
  auto* window = GTK_WINDOW(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0) return FALSE;
  const GdkRectangle work = work_area_for(gdk);
  if (work.width <= 0 || work.height <= 0) return FALSE;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &x, &y);
  const int around = std::max(0, frame.height - height);
  const int new_w = std::max<int>(window::kMainMinWidth, std::min(width, work.width));
  const int new_h = std::max<int>(window::kMainMinHeight, std::min(height, work.height - around));
  if (new_w == width && new_h == height && frame.y >= work.y && frame.y + frame.height <= work.y + work.height)
    return FALSE;
  if (new_w != width || new_h != height) {
    gtk_window_resize(window, new_w, new_h);
    frame_watch().kept.width = static_cast<std::uint32_t>(new_w);
    frame_watch().kept.height = static_cast<std::uint32_t>(new_h);
  }
  const int top = work.y + std::max(0, (work.height - (new_h + around)) / 2);
  gtk_window_move(window, x, top + (y - frame.y));
  return FALSE;
}

// The work area of the screen the window opens on, and the size it opens at.
void fit_main_window(GtkWindow* window) {
  const GdkRectangle work = work_area_for(nullptr);
  const window::WorkArea area{static_cast<std::uint32_t>(std::max(0, work.width)),
                              static_cast<std::uint32_t>(std::max(0, work.height))};
  gint bar = 0;
  if (GtkWidget* title = gtk_window_get_titlebar(window)) {
    gtk_widget_show_all(title);
    gtk_widget_get_preferred_height(title, nullptr, &bar);
  }
  std::optional<window::MainFrame> kept;
  if (auto data = core::app_config_dir()) kept = window::read_main_frame(*data);
  const window::MainFrame frame = window::first_main_frame(kept, area, static_cast<std::uint32_t>(std::max(0, bar)));
  gtk_window_set_default_size(window, static_cast<gint>(frame.width), static_cast<gint>(frame.height));
  if (frame.maximized) gtk_window_maximize(window);
  frame_watch().kept = frame;
  g_signal_connect(window, "map-event", G_CALLBACK(fit_frame_when_shown), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_frame_changed), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_frame_changed), nullptr);
}

core::MainWindowReading read_main_facts() {
  core::MainWindowReading s;
  GtkWindow* main = find_window("main");
  if (main == nullptr) return s;
  s.exists = true;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(main));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main));
  s.minimized = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.focused = gtk_window_is_active(main);
  s.her_page_shown = her_page_shown().load();
  s.setup_page_shown = setup_page_shown().load();
  bool active = false;
  for (const auto& label : webview_labels())
    if (GtkWindow* w = find_window(label); w != nullptr && gtk_window_is_active(w)) active = true;
  s.app_active = active;
  if (gdk == nullptr) return s;
  s.on_active_space = s.visible && on_active_workspace(main);
  // At least a quarter of its frame on the monitors.
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  GdkDisplay* display = gdk_window_get_display(gdk);
  const double area = static_cast<double>(frame.width) * frame.height;
  double covered = 0;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle m{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &m);
    const double w = std::min(frame.x + frame.width, m.x + m.width) - std::max(frame.x, m.x);
    const double h = std::min(frame.y + frame.height, m.y + m.height) - std::max(frame.y, m.y);
    covered += std::max(0.0, w) * std::max(0.0, h);
  }
  s.mostly_on_screen = s.visible && area > 0 && covered >= 0.25 * area;
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      GdkMonitor* under = gdk_display_get_monitor_at_point(display, x, y);
      GdkMonitor* its = gdk_display_get_monitor_at_window(display, gdk);
      if (under != nullptr && its != nullptr) s.on_cursor_display = under == its;
    }
  return s;
}

}  // namespace

core::MainWindowReading read_main_state() {
  core::MainWindowReading s = read_main_facts();
  // X11 tells no stacking order: the focused window, on the workspace and the
  // display he is at, is the one in front.
  s.in_front = core::main_window_in_front(s);
  return s;
}

void watch_main_window(GtkWindow* window) {
  // Queued like every window handler of set-up, so it takes effect after set-up returns.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* w = GTK_WIDGET(data);
        g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), nullptr);
        g_signal_connect(w, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
        return G_SOURCE_REMOVE;
      },
      window);
}

GtkWindow* build_main_window() {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "Tamlix");
  GdkGeometry hints{};
  hints.min_width = window::kMainMinWidth;
  hints.min_height = window::kMainMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);
  install_title_bar(window);
  fit_main_window(window);
  rest_carets_like_gtk();
  WebKitWebView* view = new_page_view("main");
  // The page stands on a stage, where the drawer's tabs and installed apps'
  // views are laid over it (main_stage).
  GtkWidget* stage = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), stage);
  gtk_container_add(GTK_CONTAINER(stage), GTK_WIDGET(view));
  g_object_set_data(G_OBJECT(window), "tamlix-stage", stage);
  add_window("main", window, view);
  webkit_web_view_load_uri(view, page_url("index.html").c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  return window;
}

void reopen_main_window() {
  bool has_visible = false;
  for (const auto& label : webview_labels())
    if (GtkWindow* w = find_window(label); w != nullptr && gtk_widget_get_visible(GTK_WIDGET(w))) has_visible = true;
  core::debug_linef("reopen event has_visible_windows={} (ignored; keyed on main)", has_visible);
  core::MainPresence before = core::main_presence(read_main_state());
  core::ReopenPlan plan = core::ReopenPlan::raise;
  if (find_window("main") == nullptr) {
    plan = core::ReopenPlan::recreate;
    GtkWindow* rebuilt = build_main_window();
    GlassBackend glass = apply_glass(rebuilt, find_webview("main"));
    core::debug_linef("main window rebuilt glass_backend={}", glass_backend_text(glass));
    watch_main_window(rebuilt);
  }
  raise_main_window();
  core::debug_linef("reopen via={} before={} plan={}", "reopen", core::state_text(before), core::state_text(plan));
  log_main_window_state("reopen");
}

void on_exit() {
  core::debug_linef("exit: quitting at {} (the app's own exit: Ctrl+Q, Quit or an update)", utc_clock_now());
  // The take, the speech servers and the phone link stop in their own quit
  // steps, which the quit runs next.
}

void log_main_window_state(const std::string& label) {
  // Read through the main thread from a short-lived thread, so the caller returns at once.
  if (!core::start_log_main_window_after(label)) core::debug_line(core::main_window_after_line(label, read_main_state()));
}

}  // namespace tamlix::window::gtk
