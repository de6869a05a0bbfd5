#pragma once
#include "core/command_table.hpp"

namespace tamlix::brain_setup {

// The brains' sign-in, install and set-up check commands.
void register_brain_setup_commands(core::CommandTable& table);

}  // namespace tamlix::brain_setup
