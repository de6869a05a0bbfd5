#pragma once
// Turns a call that the origin gate let through into the run of one command:
// main-thread commands at once on the calling (main) thread, pool commands as
// a task that answers the page when it ends.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/command_table.hpp"

namespace tamlix::dispatch {

// True when the table knows the name and the call was taken over (it is then
// answered exactly once, now or later); false, with the call untouched, when
// the name is not in the table.
bool run_command_dispatch(core::Call& call, const core::CommandTable& table);

// "Command {} not found", the answer to a name the table does not hold.
std::string command_not_found(std::string_view name);

// The pages' present moment: whole Unix seconds, 0 before 1970.
std::int64_t now_unix();

// The age in seconds after which a team's status is shown as stale.
inline constexpr std::int64_t STALE_AFTER_SECS = 900;
std::int64_t stale_after_secs();

}  // namespace tamlix::dispatch
