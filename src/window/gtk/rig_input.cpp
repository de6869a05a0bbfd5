#include "window/gtk/rig_input.hpp"

#include <optional>
#include <vector>

#include "window/rig_keys.hpp"
#include "window/gtk/rig_view.hpp"

namespace tamlix::window::gtk {
namespace {

using Json = nlohmann::ordered_json;

// A scroll of one line moves a page by WebKit's line step, 40 pixels; a
// trackpad scroll counts pixels.
constexpr double pixels_per_line = 40;

// Where a synthetic pointer event goes: the GDK window that receives it and
// the point in that window's and in screen coordinates.
struct Target {
  GdkWindow* window = nullptr;
  double x = 0, y = 0;
  double root_x = 0, root_y = 0;
};

// The GDK window of a widget's events: a button takes them in its own
// input window, every other widget in its (or its parent's) window.
GdkWindow* event_window_of(GtkWidget* widget) {
  if (GTK_IS_BUTTON(widget))
    if (GdkWindow* own = gtk_button_get_event_window(GTK_BUTTON(widget))) return own;
  return gtk_widget_get_window(widget);
}

// The point (x, y) of the content, as an event for `receiver`.
std::optional<Target> target_at(GtkWidget* content, GtkWidget* receiver, double x, double y) {
  auto origin = screen_origin(content);
  GdkWindow* window = event_window_of(receiver != nullptr ? receiver : content);
  if (!origin || window == nullptr) return std::nullopt;
  Target t;
  t.window = window;
  t.root_x = origin->first + x;
  t.root_y = origin->second + y;
  int wx = 0, wy = 0;
  gdk_window_get_origin(window, &wx, &wy);
  t.x = t.root_x - wx;
  t.y = t.root_y - wy;
  return t;
}

GdkDevice* pointer_of(GdkWindow* window) {
  return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
}

GdkEvent* pointer_event(GdkEventType type, const Target& t, guint32 time, guint state) {
  GdkEvent* e = gdk_event_new(type);
  GdkDevice* pointer = pointer_of(t.window);
  // Motion and button events name these fields alike.
  auto place = [&](auto& ev) {
    ev.window = GDK_WINDOW(g_object_ref(t.window));
    ev.time = time;
    ev.x = t.x;
    ev.y = t.y;
    ev.x_root = t.root_x;
    ev.y_root = t.root_y;
    ev.state = state;
  };
  if (type == GDK_MOTION_NOTIFY) {
    place(e->motion);
  } else {
    place(e->button);
    e->button.button = 1;
  }
  gdk_event_set_device(e, pointer);
  gdk_event_set_source_device(e, pointer);
  return e;
}

enum class Delivery {
  queue,    // behind the events already waiting
  at_once,  // the application's dispatch, now
  window,   // from the widget up through its window
  view,     // to the widget alone
};

void deliver(GdkEvent* e, Delivery how, GtkWidget* view) {
  switch (how) {
    case Delivery::queue:
      gdk_event_put(e);
      break;
    case Delivery::at_once:
      gtk_main_do_event(e);
      break;
    case Delivery::window:
      if (view != nullptr) gtk_propagate_event(view, e);
      break;
    case Delivery::view:
      if (view != nullptr) gtk_widget_event(view, e);
      break;
  }
  gdk_event_free(e);
}

// Events waiting to go into the queue one frame apart: the event loop merges
// pointer moves that wait together, and a drag's steps should each be seen.
struct Paced {
  std::vector<GdkEvent*> events;
  std::size_t next = 0;
};

constexpr guint frame_ms = 20;

gboolean put_next(gpointer data) {
  auto* paced = static_cast<Paced*>(data);
  gdk_event_put(paced->events[paced->next++]);
  return paced->next < paced->events.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void drop_paced(gpointer data) {
  auto* paced = static_cast<Paced*>(data);
  for (GdkEvent* e : paced->events) gdk_event_free(e);
  delete paced;
}

void put_paced(std::vector<GdkEvent*> events) {
  if (events.empty()) return;
  auto* paced = new Paced{std::move(events)};
  g_timeout_add_full(G_PRIORITY_DEFAULT, frame_ms, put_next, paced, drop_paced);
}

guint modifier_state(const window::KeyOp& op) {
  guint state = 0;
  if (op.shift) state |= GDK_SHIFT_MASK;
  // The other system's Command is Control here, like its own Control.
  if (op.command || op.control) state |= GDK_CONTROL_MASK;
  if (op.option) state |= GDK_MOD1_MASK;
  return state;
}

// For a modifier change: whether the key of that modifier is now down.
bool modifier_down(guint keyval, const window::KeyOp& op) {
  switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
      return op.shift;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
      return op.command || op.control;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
      return op.option;
    default:
      return true;
  }
}

}  // namespace

void post_key_event(GtkWindow* window, const window::KeyOp& op) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) return;
  guint keyval = window::key_symbol_for(op.keycode, op.chars, op.shift);
  bool press = op.kind == window::KeyKind::down || (op.kind == window::KeyKind::flags_changed && modifier_down(keyval, op));
  GdkEvent* e = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
  e->key.window = GDK_WINDOW(g_object_ref(gdk));
  e->key.time = server_time(GTK_WIDGET(window));
  e->key.state = modifier_state(op);
  e->key.keyval = keyval;
  e->key.is_modifier = window::is_modifier_symbol(keyval) ? 1 : 0;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(gdk)), keyval, &keys, &n) &&
      n > 0) {
    e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    e->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gunichar c = gdk_keyval_to_unicode(keyval);
  char text[8] = {};
  int length = press && c >= 0x20 ? g_unichar_to_utf8(c, text) : 0;
  e->key.string = g_strndup(text, static_cast<gsize>(length));
  e->key.length = length;
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  gdk_event_set_device(e, keyboard);
  gdk_event_set_source_device(e, keyboard);
  gdk_event_put(e);
  gdk_event_free(e);
}

void send_mouse_event(GtkWindow* window, const window::ClickOp& op) {
  GtkWidget* content = content_view(window);
  if (content == nullptr) return;
  GtkWidget* view = widget_at(content, op.x, op.y);
  if (view != nullptr && gtk_widget_get_can_focus(view)) gtk_widget_grab_focus(view);
  Delivery how = op.to_window ? Delivery::window
                 : op.to_view ? Delivery::view
                 : op.direct  ? Delivery::at_once
                              : Delivery::queue;
  if ((how == Delivery::window || how == Delivery::view) && view == nullptr) return;
  auto target = target_at(content, view, op.x, op.y);
  if (!target) return;
  guint32 time = server_time(content);
  // A double or triple click is that many presses in a row, as GTK reports them.
  for (int i = 1; i <= op.count; ++i) {
    deliver(pointer_event(GDK_BUTTON_PRESS, *target, time, 0), how, view);
    if (i == 2) deliver(pointer_event(GDK_2BUTTON_PRESS, *target, time, 0), how, view);
    if (i == 3) deliver(pointer_event(GDK_3BUTTON_PRESS, *target, time, 0), how, view);
    deliver(pointer_event(GDK_BUTTON_RELEASE, *target, time, GDK_BUTTON1_MASK), how, view);
  }
}

void drag_in_window(GtkWindow* window, const window::DragOp& op) {
  GtkWidget* content = content_view(window);
  if (content == nullptr) return;
  // The widget under the start takes the whole drag, as a pressed button
  // keeps the pointer.
  GtkWidget* view = widget_at(content, op.x, op.y);
  Delivery how = op.to_view ? Delivery::view : op.direct ? Delivery::at_once : Delivery::queue;
  if (how == Delivery::view && view == nullptr) return;
  auto start = target_at(content, view, op.x, op.y);
  if (!start) return;
  guint32 time = server_time(content);
  std::vector<GdkEvent*> events{pointer_event(GDK_BUTTON_PRESS, *start, time, 0)};
  double last_x = op.x, last_y = op.y;
  for (auto [x, y] : window::drag_points(op)) {
    auto step = target_at(content, view, x, y);
    if (!step) break;
    events.push_back(pointer_event(GDK_MOTION_NOTIFY, *step, time += frame_ms, GDK_BUTTON1_MASK));
    last_x = x;
    last_y = y;
  }
  if (auto end = target_at(content, view, last_x, last_y))
    events.push_back(pointer_event(GDK_BUTTON_RELEASE, *end, time += frame_ms, GDK_BUTTON1_MASK));
  if (how == Delivery::queue) return put_paced(std::move(events));
  for (GdkEvent* e : events) deliver(e, how, view);
}

Json scroll_at(GtkWindow* window, const window::WheelOp& op) {
  GtkWidget* content = content_view(window);
  GtkWidget* view = widget_at(content, op.x, op.y);
  auto target = view != nullptr ? target_at(content, view, op.x, op.y) : std::nullopt;
  if (!target) {
    Json failure = Json::object();
    failure["ok"] = false;
    failure["error"] = "no view at that point";
    return failure;
  }
  double scale = op.trackpad ? 1.0 / pixels_per_line : 1.0;
  GdkEvent* e = gdk_event_new(GDK_SCROLL);
  e->scroll.window = GDK_WINDOW(g_object_ref(target->window));
  e->scroll.time = server_time(content);
  e->scroll.x = target->x;
  e->scroll.y = target->y;
  e->scroll.x_root = target->root_x;
  e->scroll.y_root = target->root_y;
  e->scroll.state = op.shift ? GDK_SHIFT_MASK : 0;
  e->scroll.direction = GDK_SCROLL_SMOOTH;
  e->scroll.delta_x = op.across * scale;
  e->scroll.delta_y = op.lines * scale;
  GdkDevice* pointer = pointer_of(target->window);
  gdk_event_set_device(e, pointer);
  gdk_event_set_source_device(e, pointer);
  Json reply = Json::object();
  reply["ok"] = true;
  reply["x"] = op.x;
  reply["y"] = op.y;
  reply["dy"] = e->scroll.delta_y;
  reply["dx"] = e->scroll.delta_x;
  reply["precise"] = op.trackpad;
  // Up from the widget under the point, as a wheel's turn is.
  gtk_propagate_event(view, e);
  gdk_event_free(e);
  return reply;
}

}  // namespace tamlix::window::gtk
