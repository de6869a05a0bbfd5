/*
 * Gathers the state of the page windows and their web views from GTK into ordered JSON replies,
 * and carries out the few window changes the rig asks for. Each report reads live GTK state when
 * called, with rig_view's helpers giving frames, hit widgets and type names. Two things outlast a
 * call: the hiding flag, and the behaviour number that set_behavior hangs on a window for
 * behavior_of to read back. keep_rig_hiding has to set the flag first, or hide_windows_for_rig
 * returns without touching a window.
 */
#include "window/gtk/rig_reports.hpp"

#include <gdk/gdkx.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "window/gtk/app.hpp"
#include "window/gtk/caret_rest.hpp"
#include "window/gtk/clock_layer.hpp"
#include "window/gtk/drawer_keys.hpp"
#include "window/gtk/popup.hpp"
#include "window/gtk/rig_view.hpp"

namespace tamlix::window::gtk {
namespace {

using Json = nlohmann::ordered_json;

// The window bits of the other system's style mask that scripts read.
constexpr std::int64_t style_titled = 1, style_closable = 2, style_miniaturizable = 4, style_resizable = 8,
                       style_fullscreen = 1 << 14, style_full_size_content = 1 << 15;
// Collection behaviour: joins every workspace.
constexpr std::uint64_t behavior_all_spaces = 1;
// set_behavior stores and behavior_of looks up under this same key; it names data on the window
// object, not a GTK property.
constexpr const char* behavior_key = "tamlix-rig-behavior";

// JSON has no NaN or infinity, so those become null; 1.5 stays 1.5.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Several labels may lead to one window; the first in webview_labels() order wins. Empty when no
// label leads to it.
std::string label_of_window(GtkWindow* window) {
  for (const auto& label : webview_labels())
    if (find_window(label) == window) return label;
  return "";
}

// Each window once, in label order, however many labels share it, so callers act on a window a
// single time.
std::vector<GtkWindow*> page_windows() {
  std::vector<GtkWindow*> windows;
  for (const auto& label : webview_labels())
    if (GtkWindow* w = find_window(label); w != nullptr && std::ranges::find(windows, w) == windows.end())
      windows.push_back(w);
  return windows;
}

bool app_active() {
  for (GtkWindow* w : page_windows())
    if (gtk_window_is_active(w)) return true;
  return false;
}

// Built from GTK's own settings: a decorated, deletable, resizable window of the normal type gives
// 1 + 2 + 4 + 8 = 15, and a title bar of its own adds 32768, making 32783.
std::int64_t style_mask(GtkWindow* window) {
  std::int64_t mask = 0;
  if (gtk_window_get_decorated(window)) mask |= style_titled;
  if (gtk_window_get_deletable(window)) mask |= style_closable;
  if (gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL) mask |= style_miniaturizable;
  if (gtk_window_get_resizable(window)) mask |= style_resizable;
  if (window_state(window) & GDK_WINDOW_STATE_FULLSCREEN) mask |= style_fullscreen;
  // The program draws its own title bar over the top of the content.
  if (gtk_window_get_titlebar(window) != nullptr) mask |= style_full_size_content;
  return mask;
}

// A number kept by set_behavior wins over the window's live state. Only a window that never had
// one is judged by whether it is sticky, giving 1 or 0.
std::uint64_t behavior_of(GtkWindow* window) {
  if (auto* kept = static_cast<std::uint64_t*>(g_object_get_data(G_OBJECT(window), behavior_key))) return *kept;
  return (window_state(window) & GDK_WINDOW_STATE_STICKY) ? behavior_all_spaces : 0;
}

// The whole number is kept, though only the all-workspaces bit acts on the window: 17 sticks the
// window and reads back as 17, while 16 unsticks it and reads back as 16.
void set_behavior(GtkWindow* window, std::uint64_t behavior) {
  // The window owns the number: GLib runs the deleter when a later call replaces it or the window
  // is finalized.
  g_object_set_data_full(G_OBJECT(window), behavior_key, new std::uint64_t(behavior),
                         [](gpointer p) { delete static_cast<std::uint64_t*>(p); });
  if (behavior & behavior_all_spaces)
    gtk_window_stick(window);
  else
    gtk_window_unstick(window);
}

// The widgets the content is made of: its children, or the content itself
// when it is a single page.
std::vector<GtkWidget*> content_parts(GtkWidget* content) {
  std::vector<GtkWidget*> parts;
  if (content == nullptr) return parts;
  // A web view is itself a GTK container, so without the second test a single page would be split
  // into its internal children.
  if (GTK_IS_CONTAINER(content) && !WEBKIT_IS_WEB_VIEW(content))
    parts = children_of(content);
  else
    parts.push_back(content);
  return parts;
}

Json frame_json(const Frame& f) {
  Json j = Json::object();
  j["x"] = number_or_null(f.x);
  j["y"] = number_or_null(f.y);
  j["w"] = number_or_null(f.w);
  j["h"] = number_or_null(f.h);
  return j;
}

}  // namespace

namespace {

// False until keep_rig_hiding sets it, so windows are left alone by default.
std::atomic<bool> rig_hiding{false};

}  // namespace

void keep_rig_hiding(bool hide) { rig_hiding.store(hide); }
bool rig_hides_windows() { return rig_hiding.load(); }

// Needs repeating while the rig runs: it covers only the windows that exist now, and a window that
// is not yet realized has no GdkWindow to take the input shape.
void hide_windows_for_rig() {
  if (!rig_hides_windows()) return;
  // An empty region, not a null one: empty leaves no spot that takes the pointer, while null would
  // remove the shape and make the whole window take it again.
  cairo_region_t* nothing = cairo_region_create();
  for (GtkWindow* window : page_windows()) {
    if (gtk_widget_get_opacity(GTK_WIDGET(window)) != 0) gtk_widget_set_opacity(GTK_WIDGET(window), 0);
    // Every time: GTK sets the input shape again when the window is resized.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)))
      gdk_window_input_shape_combine_region(gdk, nothing, 0, 0);
  }
  cairo_region_destroy(nothing);
}

// Reaches only the windows that exist at the call; one made later needs another call.
void keep_rig_out_of_task_bar() {
  for (GtkWindow* window : page_windows()) {
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  }
}

Json windows_report() {
  Json list = Json::array();
  for (const auto& label : every_webview_label()) {
    WebKitWebView* view = find_webview(label);
    if (view == nullptr) continue;
    // For a view that is not in a window this gives the topmost widget above it, or the view
    // itself, hence the type check before it is used as a window.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    auto* window = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    bool realized = gtk_widget_get_realized(GTK_WIDGET(view));
    Json entry = Json::object();
    entry["label"] = label;
    entry["window"] = window != nullptr ? label_of_window(window) : "";
    entry["scale"] = window != nullptr ? number_or_null(gtk_widget_get_scale_factor(GTK_WIDGET(window))) : Json(1);
    entry["visible"] = window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
    const char* uri = webkit_web_view_get_uri(view);
    entry["url"] = uri != nullptr ? uri : "";
    // Null for a null window too, which sends such a view to the null frame below.
    GtkWidget* content = content_view(window);
    // x, y, w and h are the view's frame within the window's content; wx, wy, ww and wh further
    // down are the window's own place and size.
    if (realized && content != nullptr) {
      Frame f = frame_in(GTK_WIDGET(view), content);
      entry["x"] = f.x;
      entry["y"] = f.y;
      entry["w"] = f.w;
      entry["h"] = f.h;
    } else {
      // The keys stay, with null values, so that a reader finds the same keys in each entry.
      for (const char* key : {"x", "y", "w", "h"}) entry[key] = nullptr;
    }
    if (window != nullptr && gtk_widget_get_realized(GTK_WIDGET(window))) {
      int wx = 0, wy = 0, ww = 0, wh = 0;
      gtk_window_get_position(window, &wx, &wy);
      gtk_window_get_size(window, &ww, &wh);
      entry["wx"] = wx;
      entry["wy"] = wy;
      entry["ww"] = ww;
      entry["wh"] = wh;
    } else {
      for (const char* key : {"wx", "wy", "ww", "wh"}) entry[key] = nullptr;
    }
    list.push_back(std::move(entry));
  }
  Json reply = Json::object();
  reply["ok"] = true;
  reply["webviews"] = std::move(list);
  return reply;
}

// (x, y) is in the content's coordinates, below the title bar. The frames in "views" use the same
// coordinates, so a point can be compared with them directly.
Json view_frames(GtkWindow* window, double x, double y) {
  GtkWidget* content = content_view(window);
  Json views = Json::array();
  std::vector<GtkWidget*> parts = content_parts(content);
  for (GtkWidget* part : parts) {
    Json v = Json::object();
    v["class"] = class_name(part);
    Json f = frame_json(frame_in(part, content));
    for (auto& [k, value] : f.items()) v[k] = value;
    v["hidden"] = !gtk_widget_get_visible(part);
    views.push_back(std::move(v));
  }
  GtkWidget* hit = widget_at(content, x, y);
  Json hit_in = nullptr;
  // hit_in is an index into "views", which was filled in the same order. With two parts, a hit on
  // a button inside the second gives 1. It stays null when nothing is hit or when the hit is the
  // container around the parts.
  for (std::size_t i = 0; hit != nullptr && i < parts.size(); ++i) {
    if (hit == parts[i] || gtk_widget_is_ancestor(hit, parts[i])) {
      hit_in = i;
      break;
    }
  }
  // Which of our web views a click at the point reaches, by its label: a
  // drawer tab's view is held back while the drawer slides, and the click
  // then lands on the page beneath it.
  Json hit_label = nullptr;
  // Climbs from the hit widget to the nearest web view and stops there, even when that view has no
  // label; hit_label is then null.
  for (GtkWidget* w = hit; w != nullptr; w = gtk_widget_get_parent(w)) {
    if (!WEBKIT_IS_WEB_VIEW(w)) continue;
    if (std::string label = label_of(WEBKIT_WEB_VIEW(w)); !label.empty()) hit_label = std::move(label);
    break;
  }
  // The same point as the whole window (title bar included) sees it.
  Json frame_hit = nullptr;
  int cx = 0, cy = 0;
  // Moves the point from the content to the window: with the content starting at (0, 40), the
  // point (10, 5) is looked up at (10, 45).
  if (content != nullptr && gtk_widget_translate_coordinates(content, GTK_WIDGET(window), 0, 0, &cx, &cy))
    if (GtkWidget* top_hit = widget_at(GTK_WIDGET(window), x + cx, y + cy)) frame_hit = class_name(top_hit);
  Json frame = Json::array();
  // The extents take in the window manager's frame and are in root window coordinates. Before the
  // window is realized there is only its size, reported at 0, 0.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    GdkRectangle r{};
    gdk_window_get_frame_extents(gdk, &r);
    frame = Json::array({r.x, r.y, r.width, r.height});
  } else {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    frame = Json::array({0, 0, w, h});
  }
  Json reply = Json::object();
  reply["ok"] = true;
  reply["views"] = std::move(views);
  reply["hit"] = hit != nullptr ? Json(class_name(hit)) : Json(nullptr);
  reply["hit_in"] = hit_in;
  reply["hit_label"] = hit_label;
  reply["frame_hit"] = frame_hit;
  reply["frame"] = std::move(frame);
  reply["movable"] = static_cast<bool>(gtk_window_get_decorated(window));
  reply["style_mask"] = style_mask(window);
  reply["titlebar_transparent"] = gtk_window_get_titlebar(window) != nullptr;
  return reply;
}

// Changes come first and the report after, so the reply is read once the requests have been made.
// Options left unset in the op change nothing.
Json native_window_report(GtkWindow* window, const window::NativeOp& op) {
  bool fullscreen_now = (window_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // Asked for only when it differs from the present state. The window manager carries it out
  // later, so "fullscreen" in this same reply can still show the old state.
  if (op.fullscreen && *op.fullscreen != fullscreen_now) {
    if (*op.fullscreen)
      gtk_window_fullscreen(window);
    else
      gtk_window_unfullscreen(window);
  }
  if (op.set_behavior) set_behavior(window, *op.set_behavior);
  // Only this program's own windows can be brought forward from here.
  if (op.front_pid && *op.front_pid == static_cast<std::int32_t>(::getpid())) gtk_window_present(window);

  // Read afresh, since the state taken at the top predates the changes. The behaviour, unlike
  // fullscreen, already shows the number just set.
  GdkWindowState state = window_state(window);
  std::uint64_t behavior = behavior_of(window);
  const core::Sighting seen = sight_window(window, (behavior & behavior_all_spaces) != 0);
  Json reply = Json::object();
  reply["ok"] = true;
  reply["visible"] = seen.visible;
  reply["on_active_space"] = seen.on_active_space;
  reply["listed_here"] = seen.listed_here;
  reply["alpha"] = number_or_null(seen.alpha);
  reply["unoccluded"] = seen.unoccluded;
  reply["joins_all_spaces"] = seen.joins_all_spaces;
  reply["level"] = seen.level;
  // All five must hold; being covered by another window does not count against it, as "unoccluded"
  // is reported apart.
  reply["seen_here"] = seen.visible && seen.on_active_space && seen.listed_here && seen.joins_all_spaces && seen.alpha > 0;
  reply["fullscreen"] = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  reply["app_active"] = app_active();
  reply["behavior"] = behavior;
  reply["resizable"] = static_cast<bool>(gtk_window_get_resizable(window));
  reply["clock"] = clock_layer_report();
  const CaretRest caret = caret_rest_state();
  reply["caret"] = {
      {"watching", caret.watching}, {"resting", caret.resting}, {"blink_ms", caret.blink_ms}, {"woken", caret.woken}};
  // Whether the window (and so its About box) has an icon to show.
  GList* icons = gtk_window_get_icon_list(window);
  GList* defaults = gtk_window_get_default_icon_list();
  reply["icon"] = icons != nullptr || defaults != nullptr;
  // Frees just the list cells, which are ours; the icons in them still belong to GTK.
  g_list_free(icons);
  g_list_free(defaults);
  return reply;
}

// "key_window" is the first label whose window is active, null when none is. "responder" looks at
// the window of the "main" view instead, so it can name a focused widget while no window is
// active.
Json keyboard_report() {
  Json reply = Json::object();
  reply["ok"] = true;
  reply["app_active"] = app_active();
  Json key_window = nullptr;
  for (const auto& label : webview_labels()) {
    if (GtkWindow* w = find_window(label); w != nullptr && gtk_window_is_active(w)) {
      key_window = label;
      break;
    }
  }
  reply["key_window"] = key_window;
  reply["page_has_keyboard"] = !page_lacks_keyboard();
  reply["drawer_has_keyboard"] = drawer_has_keyboard();
  std::string responder;
  GtkWidget* page = GTK_WIDGET(find_webview("main"));
  GtkWidget* top = page != nullptr ? gtk_widget_get_toplevel(page) : nullptr;
  if (page == nullptr) {
    responder = "no page";
  } else if (!GTK_IS_WINDOW(top)) {
    responder = "no window";
  } else if (GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top)); focus == nullptr) {
    responder = "none";
  } else {
    // The page is tested first, so a widget inside it counts as "page" whatever is_drawer_view
    // would say. A focused main view reads "WebKitWebView (page)".
    const char* where = (focus == page || gtk_widget_is_ancestor(focus, page)) ? "page"
                        : is_drawer_view(focus)                                ? "drawer tab"
                                                                               : "another view";
    responder = class_name(focus) + " (" + where + ")";
  }
  reply["responder"] = responder;
  return reply;
}

}  // namespace tamlix::window::gtk
