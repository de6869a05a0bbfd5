#pragma once
// The page watch's hands in the window: scripts, reloads and ended web
// processes of our own pages and the drawer's tabs, and the end of a web
// process reported back to the watch.
#include <webkit2/webkit2.h>

#include <string>

namespace tamlix::window::gtk {

// Gives the page watch its window side.
void install_page_watch_window();

// Tells the page watch when the view's web content process ends.
void watch_web_process(WebKitWebView* view);

// Watches the load an installed app's page has just begun (main thread).
void watch_app_load(WebKitWebView* view, const std::string& label);

}  // namespace tamlix::window::gtk
