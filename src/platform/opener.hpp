#pragma once
// Handing an address or a file to the owner's own application for it.
#include <string>

#include "core/result.hpp"

namespace tamlix::platform {

// Opens the target (an absolute path or an address) with the desktop's default
// application through xdg-open and waits for xdg-open to hand it over. The
// error names the command and its exit or the system's error.
Result<void> open_with_default_app(const std::string& target);

}  // namespace tamlix::platform
