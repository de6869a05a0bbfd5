#pragma once
// The commands the guards area answers.
#include "core/command_table.hpp"

namespace tamlix::guards {

void register_guards_commands(core::CommandTable& table);

}  // namespace tamlix::guards
