#pragma once
// "Match my computer" follows the desktop's own look, never the look this
// program gives its windows: GTK has one dark switch for the whole program,
// which set_window_appearance writes, so the page cannot take the desktop's
// look from its media query.

#include <nlohmann/json.hpp>

namespace tamlix::window::gtk {

// Starts following the desktop: the toolkit's theme as the desktop gave it
// (read before this program writes its own switch) and the portal's
// color-scheme, which wins when it says one. Call before any window is themed.
void follow_desktop_look();

// The desktop's look for the page: {"dark": bool, "from": "portal" or "theme"}.
nlohmann::ordered_json desktop_look_answer();

}  // namespace tamlix::window::gtk
