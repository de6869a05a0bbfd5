#pragma once
// The page commands of held messages, turn undo and the composers, and the
// drain and hold operations bound to the running program.
#include "core/command_table.hpp"
#include "turn/drain.hpp"
#include "turn/holds.hpp"

namespace tamlix::turn {

// The drain as the program runs it: the data folder, the busy flag and the
// turn door of this process.
DrainDeps live_drain_deps();
// Holding as the program runs it; a written hold is drained at once.
HoldDeps live_hold_deps();

void register_holds_commands(core::CommandTable& table);

}  // namespace tamlix::turn
