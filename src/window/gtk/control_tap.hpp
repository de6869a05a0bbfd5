#pragma once
// Hearing the double tap of the chosen modifier key: in the program's own
// windows, and anywhere on the desktop while none of them has the focus.
#include <nlohmann/json_fwd.hpp>

namespace tamlix::window::gtk {

void install_local_tap();
void install_global_tap();

// Where a heard double tap goes.
void double_tap_action(bool heard_inside);

// The command that asks for the right to hear other programs' keys; X11 needs none.
nlohmann::ordered_json tap_allow_anywhere();

}  // namespace tamlix::window::gtk
