#pragma once
// Running a shell script in a terminal window of its own, for a sign-in the
// owner finishes by typing: the desktop's terminal (x-terminal-emulator,
// found on PATH) is started detached, so its window outlives the call.
#include <filesystem>

#include "core/result.hpp"

namespace tamlix::platform {

// Starts `x-terminal-emulator -e /bin/sh <script>` in a session of its own
// and returns once it runs. Errors: "there is no terminal program
// (x-terminal-emulator) on this computer", "could not run {}: {}".
Result<void> run_in_terminal_window(const std::filesystem::path& script);

}  // namespace tamlix::platform
