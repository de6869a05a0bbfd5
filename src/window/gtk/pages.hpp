#pragma once
// The hooks every page load and the menu go through, and the main page's commands.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tamlix::window::gtk {

// The page-load hook: started and finished loads of any web view of ours.
void on_page_load(WebKitWebView* view, WebKitLoadEvent event);

// The menu handler: the app menu's items send the main window to their routes.
void on_menu_event(const std::string& id);

// Commands of the main page.
nlohmann::ordered_json main_page_shown(bool her_page, bool browser_page, bool setup_page = false);
nlohmann::ordered_json portrait_trace(const std::string& line);

}  // namespace tamlix::window::gtk
