#pragma once
#include "core/command_table.hpp"

namespace tamlix::window {

// The window features' page commands that need no toolkit.
void register_window_commands(core::CommandTable& table);

}  // namespace tamlix::window
