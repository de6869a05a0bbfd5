#pragma once
// The core's own page commands.
#include "core/command_table.hpp"

namespace tamlix::core {

// get_settings and set_settings.
void register_core_commands(CommandTable& table);

}  // namespace tamlix::core
