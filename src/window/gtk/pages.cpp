#include "window/gtk/pages.hpp"

#include <nlohmann/json.hpp>

#include "core/app_log.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/command_bridge.hpp"
#include "window/gtk/control.hpp"
#include "window/gtk/rig_dialogs.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {
namespace {

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) { on_page_load(view, event); }

}  // namespace

WebKitWebView* new_page_view(const std::string& label) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(webkit_web_context_get_default()));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  g_object_set_data_full(G_OBJECT(view), "tamlix-label", g_strdup(label.c_str()), g_free);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  // Our own pages get the page API; other web views never do.
  add_command_bridge_script(webkit_web_view_get_user_content_manager(view));
  // File inputs open their chooser through the program's dialog hook.
  connect_file_chooser(view);
  return view;
}

void on_page_load(WebKitWebView* view, WebKitLoadEvent event) {
  std::string label = label_of(view);
  if (event == WEBKIT_LOAD_STARTED) {
    // The page watch (main, popup) and the app load watch (app views) reset
    // their record here; neither is built yet.
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  core::debug_linef("page_load finished label={} site={}", label, page_origin(uri != nullptr ? uri : ""));
}

void on_menu_event(const std::string& id) {
  if (id == "check-for-updates") (void)navigate_main("#/check-updates");
  else if (id == "tamlix-show-demo") (void)navigate_main("#/demo");
}

nlohmann::ordered_json main_page_shown(bool her_page, bool browser_page) {
  her_page_shown().exchange(her_page);
  browser_page_shown().exchange(browser_page);
  // Suspending the app views and hiding the drawer's views belong to those
  // parts of the program, which are not built yet.
  return nullptr;
}

nlohmann::ordered_json portrait_trace(const std::string& line) {
  core::debug_linef("portrait {}", clean_portrait_line(line));
  return nullptr;
}

}  // namespace tamlix::window::gtk
