#pragma once
// A kit script as a prepared child process, for callers that run it with a
// limit or streams of their own. Apart from kit_scripts.hpp because the
// process helper's Command and the command table's share a name.
#include <filesystem>
#include <string>
#include <vector>

#include "core/script_run.hpp"

namespace tamlix::lists {

// The script run by the kit's bash with the arguments, each one argument,
// and the environment every kit script gets; not started.
core::Command kit_script_command(const std::filesystem::path& script, const std::vector<std::string>& args);

}  // namespace tamlix::lists
