#include "window/gtk/pages.hpp"

#include <nlohmann/json.hpp>

#include "core/app_log.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/command_bridge.hpp"
#include "window/gtk/control.hpp"
#include "window/gtk/popup.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {

void on_page_load(WebKitWebView* view, WebKitLoadEvent event) {
  std::string label = label_of(view);
  if (event == WEBKIT_LOAD_STARTED) {
    // The page watch (main, popup) and the app load watch (app views) reset
    // their record here; neither is built yet.
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED) forget_page_events(view);
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  core::debug_linef("page_load finished label={} site={}", label, page_origin(uri != nullptr ? uri : ""));
}

void on_menu_event(const std::string& id) {
  if (auto route = menu_route(id)) (void)navigate_main(*route);
}

nlohmann::ordered_json main_page_shown(bool her_page, bool browser_page, bool setup_page) {
  main_screen_shown();
  her_page_shown().exchange(her_page);
  browser_page_shown().exchange(browser_page);
  setup_page_shown().exchange(setup_page);
  // Her page and the Browser screen cover the app page; any other screen
  // covers the drawer's views.
  if (her_page || browser_page) {
    if (engine_needs().apps.page_covered) engine_needs().apps.page_covered();
  } else if (engine_needs().drawer.pages_left) {
    engine_needs().drawer.pages_left();
  }
  return nullptr;
}

nlohmann::ordered_json portrait_trace(const std::string& line) {
  core::debug_linef("portrait {}", clean_portrait_line(line));
  return nullptr;
}

}  // namespace tamlix::window::gtk
