#pragma once
// Holding the computer out of idle sleep while work is in flight, through
// logind's inhibitor lock on the system bus. The screen may still dim and lock.
#include <string>

#include "core/result.hpp"

namespace tamlix::platform {

// One held inhibitor: the descriptor logind handed out. The hold lasts until
// the descriptor is closed.
struct IdleSleepHold {
  int fd = -1;
};

// Asks logind for an "idle" block with `why` as the reason shown to the owner.
// The error sentence says why the system refused (no system bus, no logind...).
Result<IdleSleepHold> hold_idle_sleep(const std::string& who, const std::string& why);

// Gives the hold back; a released or empty hold is left alone.
void release_idle_sleep(IdleSleepHold& hold);

}  // namespace tamlix::platform
