#pragma once
#include "core/command_table.hpp"

namespace tamlix::window::gtk {

// The window module's page commands.
void register_gtk_commands(core::CommandTable& table);

}  // namespace tamlix::window::gtk
