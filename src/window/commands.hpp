#pragma once
#include "dispatch/table.hpp"

namespace tamlix::window {

// The window features' page commands that need no toolkit.
void register_window_commands(dispatch::CommandTable& table);

}  // namespace tamlix::window
