#pragma once
// The browser drawer's page commands.
#include "core/command_table.hpp"

namespace tamlix::browser {

void register_browser_commands(core::CommandTable& table);

}  // namespace tamlix::browser
