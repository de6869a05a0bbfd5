#pragma once
// Start-up support: the report written when the window run cannot be built.
#include <string>
#include <string_view>

namespace tamlix::guards {

// Writes the two start-up failure lines to standard error and ends the
// process with status 5.
[[noreturn]] void startup_failed(std::string_view error);

}  // namespace tamlix::guards
