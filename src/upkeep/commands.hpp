#pragma once
// The page commands of usage, limits and upkeep.
#include "core/command_table.hpp"

namespace tamlix::upkeep {

void register_upkeep_commands(core::CommandTable& table);

}  // namespace tamlix::upkeep
