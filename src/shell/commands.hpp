#pragma once
#include "core/command_table.hpp"

namespace tamlix::shell {

// The commands of every area that needs no toolkit; the window module adds its own.
core::CommandTable collect_commands();

}  // namespace tamlix::shell
