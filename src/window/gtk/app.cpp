/*
 * Keeps the application's windows and web views by label and brings work from other threads onto
 * the GTK main loop. The two label maps have no lock, so code on another thread has to reach them
 * through post_to_main, as the emit functions do. keep_engine_needs must come before the first
 * engine_needs, and mark_main_thread before other threads start to post. After mark_loop_ended,
 * posts from other threads are refused and the emit functions report a failure.
 */
#include "window/gtk/app.hpp"
#include "window/gtk/command_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "core/events.hpp"

namespace tamlix::window::gtk {
namespace {

// Borrowed, not owned. engine_needs dereferences it without a check.
const EngineNeeds* needs = nullptr;
// Until it is set it equals no running thread's id, so every caller counts as another thread and
// its step is queued.
std::thread::id main_thread_id;
std::atomic<bool> loop_ended{false};

struct Page {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};
// Touched on the main thread only.
std::map<std::string, Page, std::less<>>& pages() {
  // Never freed, so a destroy handler that runs late in the shutdown still finds the map.
  // std::less<> lets a string_view be looked up without building a string.
  static auto* p = new std::map<std::string, Page, std::less<>>();
  return *p;
}

// Touched on the main thread only.
std::map<std::string, WebKitWebView*, std::less<>>& child_views() {
  static auto* c = new std::map<std::string, WebKitWebView*, std::less<>>();
  return *c;
}

// -1 means that no backend has been kept yet; otherwise it holds the enum's number.
std::atomic<int> glass_kept{-1};

struct Step {
  std::function<void()> run;
};

// Runs once and leaves the Step alone: GLib calls drop_step when the source is removed, whether
// the step ran or not. Deleting it here would free it twice.
gboolean run_step(gpointer data) {
  static_cast<Step*>(data)->run();
  return G_SOURCE_REMOVE;
}

void drop_step(gpointer data) { delete static_cast<Step*>(data); }

}  // namespace

void keep_engine_needs(const EngineNeeds& start_up) { needs = &start_up; }
const EngineNeeds& engine_needs() { return *needs; }

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }
bool is_main_thread() { return std::this_thread::get_id() == main_thread_id; }

bool post_to_main(std::function<void()> step) {
  // On the main thread the step has finished when this returns, even after the loop has ended.
  // From another thread, true only means that it was queued.
  if (is_main_thread()) {
    step();
    return true;
  }
  if (loop_ended.load()) return false;
  // Always queued: another thread must never run a window step itself, even
  // before the loop has started or after it has stopped.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_step, new Step{std::move(step)}, drop_step);
  return true;
}

void mark_loop_ended() { loop_ended.store(true); }

void add_window(const std::string& label, GtkWindow* window, WebKitWebView* view) {
  pages()[label] = Page{window, view};
  // The view owns this copy of the label and frees it with itself; label_of reads it back.
  g_object_set_data_full(G_OBJECT(view), "tamlix-label", g_strdup(label.c_str()), g_free);
  // A destroyed window leaves the list; a later window of that label stays in it.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer) {
                     for (auto it = pages().begin(); it != pages().end(); ++it) {
                       // Compared by window and not by label, because the label may already belong
                       // to a newer window whose entry must stay.
                       if (GTK_WIDGET(it->second.window) == gone) {
                         pages().erase(it);
                         return;
                       }
                     }
                   }),
                   nullptr);
}

void add_child_view(const std::string& label, WebKitWebView* view) {
  child_views()[label] = view;
  g_object_set_data_full(G_OBJECT(view), "tamlix-label", g_strdup(label.c_str()), g_free);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer) {
                     for (auto it = child_views().begin(); it != child_views().end(); ++it) {
                       if (GTK_WIDGET(it->second) == gone) {
                         child_views().erase(it);
                         return;
                       }
                     }
                   }),
                   nullptr);
}

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A widget has no GdkWindow until it is realized, hence the empty state.
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

GtkWindow* find_window(std::string_view label) {
  auto it = pages().find(label);
  return it == pages().end() ? nullptr : it->second.window;
}

WebKitWebView* find_webview(std::string_view label) {
  // Windows come first, so a label present in both maps answers with the window's page.
  if (auto it = pages().find(label); it != pages().end()) return it->second.view;
  auto child = child_views().find(label);
  return child == child_views().end() ? nullptr : child->second;
}

std::vector<std::string> webview_labels() {
  std::vector<std::string> labels;
  for (const auto& [label, page] : pages()) labels.push_back(label);
  return labels;
}

std::vector<std::string> child_view_labels() {
  std::vector<std::string> labels;
  for (const auto& [label, view] : child_views()) labels.push_back(label);
  return labels;
}

std::vector<std::string> every_webview_label() {
  std::vector<std::string> labels = webview_labels();
  std::ranges::copy(child_view_labels(), std::back_inserter(labels));
  return labels;
}

std::string label_of(WebKitWebView* view) {
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "tamlix-label"));
  return label != nullptr ? label : "";
}

void keep_glass_backend(GlassBackend backend) {
  int none = -1;
  // Swaps only while the value is still -1, so the first backend kept stays and later calls change
  // nothing.
  glass_kept.compare_exchange_strong(none, static_cast<int>(backend));
}

GlassBackend kept_glass_backend() {
  int kept = glass_kept.load();
  return kept < 0 ? GlassBackend::solid : static_cast<GlassBackend>(kept);
}

Result<void> emit_to_window(std::string_view label, const std::string& name, const std::string& payload_json) {
  // The step may run after the caller has returned, so it takes its own copies. Success means that
  // the step was run or queued; a label without a view is passed over silently.
  std::string target(label);
  if (!post_to_main([target, name, payload_json] {
        // A view that shows someone else's page never hears our events.
        if (auto* view = find_webview(target); view != nullptr && shows_own_page(view))
          queue_page_event(view, name, payload_json);
      }))
    return fail("the event loop has ended");
  return {};
}

Result<void> emit_to_pages(const std::string& name, const std::string& payload_json, core::EventTarget target) {
  bool every = target == core::EventTarget::every_window;
  // Any target other than every_window and popup_window means the main window. Only pages() is
  // walked below, so views inside a window get none of these events.
  const char* only = target == core::EventTarget::popup_window ? "popup" : "main";
  if (!post_to_main([name, payload_json, every, only] {
        for (const auto& [label, page] : pages())
          if ((every || label == only) && shows_own_page(page.view)) queue_page_event(page.view, name, payload_json);
      }))
    return fail("the event loop has ended");
  return {};
}


GtkOverlay* main_stage() {
  GtkWindow* main = find_window("main");
  if (main == nullptr) return nullptr;
  return static_cast<GtkOverlay*>(g_object_get_data(G_OBJECT(main), "tamlix-stage"));
}

void place_on_stage(GtkWidget* widget, double x, double y, double width, double height) {
  // With start alignment the margins act as the view's x and y, and the size request as its size;
  // the default fill would stretch it over the stage. Fractions are cut off, so 10.9 becomes 10.
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  gtk_widget_set_valign(widget, GTK_ALIGN_START);
  gtk_widget_set_margin_start(widget, static_cast<int>(x));
  gtk_widget_set_margin_top(widget, static_cast<int>(y));
  gtk_widget_set_size_request(widget, static_cast<int>(width), static_cast<int>(height));
}

}  // namespace tamlix::window::gtk
