#pragma once
#include "core/command_table.hpp"

namespace tamlix::org {

void register_org_commands(core::CommandTable& table);

}  // namespace tamlix::org
