#pragma once
// Installed apps' views over the main window's stage, in a web context of
// their own that knows only zorvapp:.
#include "core/app_view_port.hpp"

namespace tamlix::window::gtk {

// The window's side of the app runtime's views.
core::AppViewPort app_view_port();

}  // namespace tamlix::window::gtk
