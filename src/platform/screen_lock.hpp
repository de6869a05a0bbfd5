#pragma once
// Whether the owner's screen is locked, as logind's session says.
#include <optional>

namespace tamlix::platform {

// The LockedHint of this process's login session; none when logind cannot
// be asked or does not say.
std::optional<bool> screen_locked();

}  // namespace tamlix::platform
