#pragma once
// The commands of the organisation area: the organisation chart, the share
// picker, shared team agents and sharing out.
#include "core/command_table.hpp"

namespace tamlix::org {

void register_org_commands(core::CommandTable& table);

}  // namespace tamlix::org
