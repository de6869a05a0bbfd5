#pragma once
// The commands of the organisation area: shared team agents.
#include "core/command_table.hpp"

namespace tamlix::org {

// shared_agents_add, shared_agents_list, shared_agents_remove.
void register_org_commands(core::CommandTable& table);

}  // namespace tamlix::org
