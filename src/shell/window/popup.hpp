#pragma once
// The popup window, created hidden at set-up and kept for the whole run.
namespace tamlix::shell::window {

// Builds the popup ("popup", popup.html); false when it could not be built.
bool create_popup_window();

}  // namespace tamlix::shell::window
