#pragma once
// The commands the dispatch area answers itself, and the core's own.
#include "dispatch/table.hpp"

namespace tamlix::dispatch {

// now_unix, stale_after_secs and the phone-link, push-key, brain, queue and
// glass commands answered inside the dispatcher.
void register_dispatch_commands(CommandTable& table);

// The core's settings commands: get_settings and set_settings.
void register_core_commands(CommandTable& table);

}  // namespace tamlix::dispatch
