/*
 * Carries the page watch's orders and questions to the main thread and reports back what WebKit
 * signals there. Orders go through with_view, which queues a step and returns without waiting for
 * it; questions go through read_on_main, bounded by kMainLimit. In the other direction, signal
 * handlers pass process ends and app page loads to engine_needs(), naming the view by its label.
 */
#include "window/gtk/watch.hpp"

#include <memory>

#include "core/app_log.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/app_impl.hpp"

namespace tamlix::window::gtk {

namespace {

constexpr std::chrono::milliseconds kMainLimit{400};

// A step with a view of ours on the main thread; fails only when the loop has ended.
Result<void> with_view(const std::string& label, std::function<void(WebKitWebView*)> step) {
  // Success means only that the step was queued. The view is looked up when the step runs, so a
  // label with no view by then is skipped silently.
  if (!post_to_main([label, step = std::move(step)] {
        if (WebKitWebView* view = find_webview(label)) step(view);
      }))
    return fail("the window has closed");
  return {};
}

struct Probe {
  std::function<void()> answered;
};

void probe_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes over the Probe that probe_view allocated, so it is freed once the callback has run.
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  // A page that answered with an error still answered.
  if (error != nullptr) g_error_free(error);
  probe->answered();
}

void process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  engine_needs().web_process_died(label_of(view), uri != nullptr ? uri : "");
}

void app_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) engine_needs().apps.load_began(label_of(view));
  else if (event == WEBKIT_LOAD_FINISHED) engine_needs().apps.load_finished(label_of(view));
}

}  // namespace

bool view_exists_now(const std::string& label) {
  // A read that brings back no value counts as false, so false alone does not prove that the view
  // is gone.
  return read_on_main<bool>([label] { return find_webview(label) != nullptr; }, kMainLimit).value_or(false);
}

void run_script_in(const std::string& label, const std::string& script) {
  (void)with_view(label, [script](WebKitWebView* view) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

Result<void> reload_view(const std::string& label) {
  return with_view(label, [](WebKitWebView* view) { webkit_web_view_reload(view); });
}

Result<void> end_web_process(const std::string& label) {
  // WebKitGTK names no process id of a view; its own call ends the view's process.
  return with_view(label, [label](WebKitWebView* view) {
    core::debug_linef("page watch: killing {}'s web process", label);
    webkit_web_view_terminate_web_process(view);
  });
}

void probe_view(const std::string& label, std::function<void()> answered) {
  (void)with_view(label, [answered = std::move(answered)](WebKitWebView* view) {
    // Evaluating the constant 1 needs nothing from the page but a web process that still runs
    // scripts. When the label has no view, answered is never called.
    webkit_web_view_evaluate_javascript(view, "1", 1, nullptr, nullptr, nullptr, probe_done, new Probe{answered});
  });
}

bool window_shown_now(const std::string& label) {
  return read_on_main<bool>(
             [label] {
               GtkWindow* window = find_window(label);
               return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
             },
             kMainLimit)
      .value_or(false);
}

void watch_app_load(WebKitWebView* view, const std::string& label) {
  g_signal_connect(view, "load-changed", G_CALLBACK(app_load_changed), nullptr);
  // Reported directly because the load is already under way, and its started signal may have
  // passed before the handler was connected.
  engine_needs().apps.load_watched(label);
}

void watch_web_process(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(process_gone), nullptr);
}

}  // namespace tamlix::window::gtk
