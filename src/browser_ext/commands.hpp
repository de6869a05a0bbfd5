#pragma once
// The extension list's page command.
#include "core/command_table.hpp"

namespace tamlix::browser_ext {

void register_browser_ext_commands(core::CommandTable& table);

}  // namespace tamlix::browser_ext
