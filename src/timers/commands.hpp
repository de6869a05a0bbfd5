#pragma once
// The popup's timer commands: what runs, what rings, and Stop.
namespace tamlix::core {
class CommandTable;
}

namespace tamlix::timers {

void register_timers_commands(core::CommandTable& table);

}  // namespace tamlix::timers
