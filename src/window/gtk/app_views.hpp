#pragma once
// Installed apps' views over the main window's stage, in a web context of
// their own that knows only zorvapp:.
namespace tamlix::window::gtk {

// Hands the app runtime the window's side of its views (once, at start).
void install_app_views();

}  // namespace tamlix::window::gtk
