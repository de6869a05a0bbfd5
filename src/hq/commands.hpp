#pragma once
// The commands of HQ's set-up.
#include "core/command_table.hpp"

namespace tamlix::hq {

void register_hq_commands(core::CommandTable& table);

}  // namespace tamlix::hq
