#pragma once
// The popup window, created hidden at set-up and kept for the whole run.
namespace tamlix::window::gtk {

// Builds the popup ("popup", popup.html); false when it could not be built.
bool create_popup_window();

}  // namespace tamlix::window::gtk
