#pragma once
// The commands of HQ's set-up.
#include "core/command_table.hpp"
#include "hq/hire.hpp"

namespace tamlix::hq {

void register_hq_commands(core::CommandTable& table);

// hire_team, with the queue's add-and-kick that the lists area provides.
void register_hire_command(core::CommandTable& table, QueueRequest queue);

}  // namespace tamlix::hq
