#pragma once
// Window control from anywhere in the program: raising the main window,
// moving its page to a route.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "core/result.hpp"

namespace tamlix::window::gtk {

// Un-minimises, shows and focuses the main window; failures are ignored.
void raise_main_window();

// Raises the main window and sends its page to the route.
Result<void> navigate_main(const std::string& route);

}  // namespace tamlix::window::gtk
