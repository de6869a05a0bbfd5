#pragma once
// Running the kit's memory.sh: the one road to the ledger. Apart from
// ledger.hpp because the process helper's Command and the command table's
// share a name, and the turn context needs neither.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "context/ledger.hpp"
#include "core/result.hpp"
#include "core/script_run.hpp"

namespace tamlix::context {

// The script run by the kit's bash with these arguments, each one argument;
// the script finds its ledger from its own place, whatever this process's
// environment says. Not started.
core::Command memory_sh_env(const std::filesystem::path& script, const std::vector<std::string>& args);

// Runs it; at the limit the script's whole process group is killed.
// "could not start memory.sh: {}", "could not wait on memory.sh: {}",
// "timed out after {} ms". A non-zero exit is a result, not an error.
Result<MemoryShOutput> memory_sh_run(const core::Command& command, std::chrono::milliseconds limit);

}  // namespace tamlix::context
