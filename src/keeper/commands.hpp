#pragma once
// The keeper's page commands: its drawer settings and signing the active tab in.
#include "core/command_table.hpp"

namespace tamlix::keeper {

void register_keeper_commands(core::CommandTable& table);

}  // namespace tamlix::keeper
