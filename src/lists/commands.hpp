#pragma once
// The commands of HQ's lists: the queue's readers and the Action Items.
#include "core/command_table.hpp"

namespace tamlix::lists {

void register_lists_commands(core::CommandTable& table);

}  // namespace tamlix::lists
