#pragma once
#include "dispatch/table.hpp"

namespace tamlix::shell {

// The start-up area's page commands that need no window.
void register_shell_commands(dispatch::CommandTable& table);

// Every area's commands, for the window run to install.
dispatch::CommandTable collect_commands();

}  // namespace tamlix::shell
