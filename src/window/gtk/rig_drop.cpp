#include "window/gtk/rig_drop.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "window/gtk/app.hpp"
#include "window/gtk/event_hub.hpp"
#include "window/gtk/rig_reports.hpp"
#include "window/gtk/rig_view.hpp"

namespace tamlix::window::gtk {
namespace {

using Json = nlohmann::ordered_json;

using Clock = std::chrono::steady_clock;

constexpr auto entered_wait = std::chrono::milliseconds(2000);
constexpr auto updated_wait = std::chrono::milliseconds(1500);
constexpr auto finished_wait = std::chrono::milliseconds(2500);
// The destination may answer a move more than once (a web view answers
// again once the page has seen the drag); its answer counts once it rests.
constexpr auto answer_settles = std::chrono::milliseconds(150);

struct Drop {
  GdkDragContext* context = nullptr;
  GtkWidget* owner = nullptr;   // holds the dragged data
  GtkWidget* target = nullptr;  // the widget under the point
  GdkWindow* dest = nullptr;
  GdkDragProtocol protocol = GDK_DRAG_PROTO_NONE;
  int root_x = 0, root_y = 0;
  guint32 time = GDK_CURRENT_TIME;
  std::string uri;
  bool status_seen = false;
  Clock::time_point last_status{};
  bool finished = false;
  bool dropped = false;
  bool delivered = false;  // the target's drop handler ran
  gulong delivered_handler = 0;
};

// Main thread only: the drop between its steps, and every drop whose drag
// messages may still arrive.
Drop* current = nullptr;

std::vector<Drop*>& live() {
  static auto* l = new std::vector<Drop*>();
  return *l;
}

bool is_live(Drop* drop) { return std::ranges::find(live(), drop) != live().end(); }

bool watch_drag_events(GdkEvent* event) {
  if (event->type != GDK_DRAG_STATUS && event->type != GDK_DROP_FINISHED) return true;
  for (Drop* drop : live()) {
    if (event->dnd.context != drop->context) continue;
    if (event->type == GDK_DRAG_STATUS) {
      drop->status_seen = true;
      drop->last_status = Clock::now();
    } else {
      drop->finished = true;
    }
  }
  return true;
}

void watch_once() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  add_event_monitor(watch_drag_events);
}

bool answer_rests(const Drop* drop) { return drop->status_seen && Clock::now() - drop->last_status >= answer_settles; }

gboolean note_delivered(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  static_cast<Drop*>(data)->delivered = true;
  return FALSE;  // the widget's own handler takes the drop
}

void release(Drop* drop) {
  std::erase(live(), drop);
  if (drop->delivered_handler != 0) g_signal_handler_disconnect(drop->target, drop->delivered_handler);
  if (!drop->dropped && drop->dest != nullptr) gdk_drag_abort(drop->context, drop->time);
  g_object_unref(drop->context);
  // Destroying the owner gives up the dragged data's selection.
  gtk_widget_destroy(drop->owner);
  if (drop->target != nullptr) g_object_unref(drop->target);
  if (drop->dest != nullptr) g_object_unref(drop->dest);
  delete drop;
}

void give_uri(GtkWidget*, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* drop = static_cast<Drop*>(user);
  gchar* uris[] = {drop->uri.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

// The operation the destination chose, in the scripts' numbers: copy 1,
// link 2, generic 4, move 16.
unsigned operation_of(GdkDragContext* context) {
  GdkDragAction a = gdk_drag_context_get_selected_action(context);
  unsigned op = 0;
  if (a & GDK_ACTION_COPY) op |= 1;
  if (a & GDK_ACTION_LINK) op |= 2;
  if (a & GDK_ACTION_DEFAULT) op |= 4;
  if (a & GDK_ACTION_MOVE) op |= 16;
  return op;
}

void move_over(Drop* drop) {
  drop->status_seen = false;
  gdk_drag_motion(drop->context, drop->dest, drop->protocol, drop->root_x, drop->root_y, GDK_ACTION_COPY,
                  GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE), drop->time);
}

// The widget under the point that takes drops, from the deepest one up.
GtkWidget* drop_target_at(GtkWidget* content, double x, double y) {
  for (GtkWidget* w = widget_at(content, x, y); w != nullptr; w = gtk_widget_get_parent(w)) {
    if (gtk_drag_dest_get_target_list(w) != nullptr) return w;
    if (w == content) break;
  }
  return nullptr;
}

// The drag protocol's window search looks only where the pointer could
// click; a window the rig keeps deaf to the pointer takes input for that one
// search and is made deaf again at once.
void find_destination(Drop* drop, GtkWindow* window) {
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
  bool deaf = rig_hides_windows();
  if (deaf) gdk_window_input_shape_combine_region(own, nullptr, 0, 0);
  GdkWindow* dest = nullptr;
  GdkDragProtocol protocol = GDK_DRAG_PROTO_NONE;
  gdk_drag_find_window_for_screen(drop->context, nullptr, gdk_window_get_screen(own), drop->root_x, drop->root_y, &dest,
                                  &protocol);
  if (deaf) hide_windows_for_rig();
  // Never another program's window that happens to lie over ours.
  if (dest == own && protocol != GDK_DRAG_PROTO_NONE) {
    drop->dest = GDK_WINDOW(g_object_ref(dest));
    drop->protocol = protocol;
  }
}

Json no_target() {
  Json reply = Json::object();
  reply["target"] = nullptr;
  return reply;
}

}  // namespace

void drop_files(const std::string& label, const std::string& path, double x, double y, DropReply reply) {
  if (!is_main_thread()) return reply(fail("not the main thread"));
  GtkWindow* window = find_window(label);
  if (window == nullptr) return reply(fail("no window"));
  GtkWidget* content = content_view(window);
  if (content == nullptr) return reply(fail("no content view"));
  GtkWidget* target = drop_target_at(content, x, y);
  auto origin = screen_origin(content);
  if (target == nullptr || !origin) return reply(no_target());

  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (uri == nullptr) return reply(fail("could not make a file address of " + path));

  watch_once();
  auto* drop = new Drop();
  drop->uri = uri;
  g_free(uri);
  drop->root_x = static_cast<int>(std::lround(origin->first + x));
  drop->root_y = static_cast<int>(std::lround(origin->second + y));
  drop->time = server_time(content);
  drop->owner = gtk_invisible_new();
  gtk_widget_show(drop->owner);
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  GList* targets = g_list_append(nullptr, uri_list);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(content)));
  drop->context =
      gdk_drag_begin_from_point(gtk_widget_get_window(drop->owner), pointer, targets, drop->root_x, drop->root_y);
  g_list_free(targets);
  live().push_back(drop);
  find_destination(drop, window);
  if (drop->dest == nullptr) {
    release(drop);
    return reply(no_target());
  }
  drop->target = GTK_WIDGET(g_object_ref(target));
  drop->delivered_handler = g_signal_connect(target, "drag-drop", G_CALLBACK(note_delivered), drop);
  if (current != nullptr) release(current);
  current = drop;
  move_over(drop);
  // The first move settles the protocol, which names the selection that
  // carries the data; the destination asks for it only once this step ends.
  GdkAtom selection = gdk_drag_get_selection(drop->context);
  gtk_selection_owner_set(drop->owner, selection, drop->time);
  gtk_selection_add_target(drop->owner, selection, uri_list, 0);
  g_signal_connect(drop->owner, "selection-get", G_CALLBACK(give_uri), drop);
  when_ready([drop] { return !is_live(drop) || answer_rests(drop); }, entered_wait,
             [drop, content, reply] {
               Json answer = Json::object();
               if (!is_live(drop)) return reply(no_target());
               Frame f = frame_in(drop->target, content);
               answer["target"] = class_name(drop->target);
               answer["x"] = f.x;
               answer["y"] = f.y;
               answer["w"] = f.w;
               answer["h"] = f.h;
               answer["hidden"] = !gtk_widget_is_visible(drop->target);
               answer["entered"] = drop->status_seen ? operation_of(drop->context) : 0u;
               reply(std::move(answer));
             });
}

void update_drop() {
  // A position is sent only once the last one was answered.
  if (current != nullptr && current->status_seen) move_over(current);
}

void finish_drop(DropReply reply) {
  Drop* drop = std::exchange(current, nullptr);
  if (drop == nullptr) return reply(Json(nullptr));
  if (drop->status_seen) move_over(drop);
  when_ready([drop] { return answer_rests(drop); }, updated_wait,
             [drop, reply] {
               unsigned updated = drop->status_seen ? operation_of(drop->context) : 0u;
               bool prepared = updated != 0;
               auto answer = [reply](unsigned u, bool p, bool r) {
                 Json a = Json::object();
                 a["updated"] = u;
                 a["prepared"] = p;
                 a["performed"] = r;
                 reply(std::move(a));
               };
               if (!prepared) {
                 answer(updated, false, false);
                 release(drop);
                 return;
               }
               drop->dropped = true;
               gdk_drag_drop(drop->context, drop->time);
               // A drag inside one program may not report its end to the source: the
               // target taking the drop then stands for it.
               when_ready([drop] { return drop->finished || drop->delivered; }, finished_wait,
                          [drop, updated, answer] {
                            bool performed = drop->finished ? static_cast<bool>(gdk_drag_drop_succeeded(drop->context))
                                                            : drop->delivered;
                            answer(updated, true, performed);
                            release(drop);
                          });
             });
}

}  // namespace tamlix::window::gtk
