#pragma once
#include "dispatch/table.hpp"

namespace tamlix::shell {

// Every area's commands, for the window run to install.
dispatch::CommandTable collect_commands();

}  // namespace tamlix::shell
