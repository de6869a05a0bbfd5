#pragma once
// The page watch's hands in the window: scripts, reloads and ended web
// processes of our own pages and the drawer's tabs, the end of a web process
// reported back to the watch, and the loads of installed apps' pages.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "core/result.hpp"

namespace tamlix::window::gtk {

// The window port's members for any web view of ours by label; each carries
// its step to the main thread (see core::WindowPort).
bool view_exists_now(const std::string& label);
void run_script_in(const std::string& label, const std::string& script);
Result<void> reload_view(const std::string& label);
Result<void> end_web_process(const std::string& label);
void probe_view(const std::string& label, std::function<void()> answered);
bool window_shown_now(const std::string& label);

// Tells the page watch when the view's web content process ends.
void watch_web_process(WebKitWebView* view);

// Watches the load an installed app's page has just begun (main thread).
void watch_app_load(WebKitWebView* view, const std::string& label);

}  // namespace tamlix::window::gtk
