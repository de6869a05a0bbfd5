#pragma once
// `--backstage`: run a program off the owner's desktop (on a private
// display), or on his desktop once he is idle; and the stage entry that moves
// a run of this program onto the stage.
#include <optional>
#include <string>
#include <vector>

namespace tamlix::shell {

// `--backstage ...`; the arguments start with the switch itself.
int backstage_main(const std::vector<std::string>& args);

// Moves this run onto the stage when it should live there (an agent's test
// copy, or TAMLIX_BACKSTAGE=1): replaces the process and does not return, or
// gives the exit status of a failed move; none lets the run go on here.
// `args` are the arguments after the program path.
std::optional<int> stage_entry(const std::vector<std::string>& args);

}  // namespace tamlix::shell
