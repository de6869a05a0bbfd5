#pragma once
// The commands the dispatch area answers itself.
#include "core/command_table.hpp"

namespace tamlix::dispatch {

// now_unix, stale_after_secs and the phone-link, push-key, brain, queue and
// glass commands answered inside the dispatcher. The phone commands restart
// and ask the link server through `link` (empty: no link server runs).
struct PhoneLinkHooks;
void register_dispatch_commands(core::CommandTable& table);
void register_dispatch_commands(core::CommandTable& table, const PhoneLinkHooks& link);

}  // namespace tamlix::dispatch
