#pragma once
// The drain and hold operations bound to the running program.
#include "turn/drain.hpp"
#include "turn/holds.hpp"

namespace tamlix::turn {

// The drain as the program runs it: the data folder, the busy flag and the
// turn door of this process.
DrainDeps live_drain_deps();
// Holding as the program runs it; a written hold is drained at once.
HoldDeps live_hold_deps();

}  // namespace tamlix::turn
