#pragma once
// The popup window, created hidden at set-up and kept for the whole run, and
// its native steps as the popup's logic reaches them.
#include <gtk/gtk.h>

#include "core/popup_port.hpp"
#include "core/state_words.hpp"

namespace tamlix::window::gtk {

// Builds the popup ("popup", popup.html); false when it could not be built.
bool create_popup_window();

// The main page shows a screen: the popup's page, held back until the first, loads.
void main_screen_shown();

core::PopupPort popup_port();

// On the workspace shown now (a sticky window is on every one).
bool on_active_workspace(GtkWindow* window);
// One look at a window of ours.
core::Sighting sight_window(GtkWindow* window, bool joins_all_spaces);

}  // namespace tamlix::window::gtk
