#include "window/gtk/watch.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/tab_port.hpp"
#include "core/threads.hpp"
#include "app_runtime/app_views.hpp"
#include "page_watch/app_load.hpp"
#include "page_watch/page_watch.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/app_impl.hpp"

namespace tamlix::window::gtk {

namespace {

constexpr std::chrono::milliseconds kMainLimit{400};

void run_in(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// A step with a view of ours on the main thread; fails only when the loop has ended.
Result<void> with_view(const std::string& label, std::function<void(WebKitWebView*)> step) {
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
  page_watch::web_process_died(label_of(view), uri != nullptr ? uri : "");
}

void app_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) page_watch::note_app_load_began(label_of(view));
  else if (event == WEBKIT_LOAD_FINISHED) page_watch::note_app_load_finished(label_of(view));
}

page_watch::AppLoadActions app_load_actions() {
  page_watch::AppLoadActions actions;
  actions.page_exists = [](const std::string& label) {
    return read_on_main<bool>([label] { return find_webview(label) != nullptr; }, kMainLimit).value_or(false);
  };
  actions.make_anew = [](const std::string& id) {
    (void)core::start_detached("app-load-anew", [id] { app_runtime::load_watch_ended(id); });
  };
  actions.give_up = [](const std::string& id) {
    (void)core::start_detached("app-load-stuck", [id] { app_runtime::load_watch_stuck(id); });
  };
  actions.close_window = [](const std::string& label) {
    (void)post_to_main([label] {
      if (GtkWindow* window = find_window(label)) gtk_window_close(window);
    });
  };
  return actions;
}

}  // namespace

void watch_app_load(WebKitWebView* view, const std::string& label) {
  g_signal_connect(view, "load-changed", G_CALLBACK(app_load_changed), nullptr);
  page_watch::start_load_watch(label, page_watch::begin_app_load(label), app_load_actions());
}

void install_page_watch_window() {
  page_watch::install_page_watch_window({
      .page_exists =
          [](const std::string& label) {
            return read_on_main<bool>([label] { return find_webview(label) != nullptr; }, kMainLimit).value_or(false);
          },
      .run_script =
          [](const std::string& label, const std::string& script) {
            (void)with_view(label, [script](WebKitWebView* view) { run_in(view, script); });
          },
      .reload =
          [](const std::string& label) {
            return with_view(label, [](WebKitWebView* view) { webkit_web_view_reload(view); });
          },
      .end_web_process =
          [](const std::string& label) {
            // WebKitGTK names no process id of a view; its own call ends the view's process.
            return with_view(label, [label](WebKitWebView* view) {
              core::debug_linef("page watch: killing {}'s web process", label);
              webkit_web_view_terminate_web_process(view);
            });
          },
      .popup_visible =
          [] {
            return read_on_main<bool>(
                       [] {
                         GtkWindow* popup = find_window("popup");
                         return popup != nullptr && gtk_widget_get_visible(GTK_WIDGET(popup));
                       },
                       kMainLimit)
                .value_or(false);
          },
      .probe_tab =
          [](std::uint32_t tab, std::function<void()> answered) {
            (void)with_view(core::tab_label(tab), [answered = std::move(answered)](WebKitWebView* view) {
              webkit_web_view_evaluate_javascript(view, "1", 1, nullptr, nullptr, nullptr, probe_done,
                                                  new Probe{answered});
            });
          },
      .data_dir = []() -> std::optional<std::filesystem::path> {
        auto data = core::app_config_dir();
        return data ? std::optional<std::filesystem::path>(*data) : std::nullopt;
      },
  });
}

void watch_web_process(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(process_gone), nullptr);
}

}  // namespace tamlix::window::gtk
