#include "turn/commands_cancel.hpp"

#include "turn/cancel.hpp"

namespace tamlix::turn {

void register_cancel_commands(core::CommandTable& table) {
  // Stopping a run waits up to about two seconds for its process to go:
  // never on the main thread.
  table.add<CancelArgs>("dovrin_cancel", dovrin_cancel, core::Runs::pool);
}

}  // namespace tamlix::turn
