#pragma once
// The stop button's command.
#include "core/command_table.hpp"

namespace tamlix::turn {

void register_cancel_commands(core::CommandTable& table);

}  // namespace tamlix::turn
