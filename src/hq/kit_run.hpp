#pragma once
// Running a kit script the way every part of the program must: the standard
// copy put back first, bash, HQ as the working folder, a time limit, and an
// environment that names the program's folders and carries no provider key.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/script_run.hpp"

namespace tamlix::hq {

// Keys of the model providers, never handed to a script or the agents it starts.
extern const std::vector<std::string> kProviderKeyNames;

// The prepared command; nothing runs yet. The data folder (settings.json,
// protect/, runs/) goes in HQ_APP_CONFIG, so no script guesses it.
Result<core::Command> kit_command(const std::filesystem::path& hq, std::string_view name,
                                  std::vector<std::string> args);

// Runs it with the limit; the label in sentences is the script's name.
Result<core::ScriptOutput> run_kit_script(const std::filesystem::path& hq, std::string_view name,
                                          std::vector<std::string> args, std::uint64_t limit_secs);

}  // namespace tamlix::hq
