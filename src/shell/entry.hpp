#pragma once
// The entry: decides, before anything else, whether this run is one of the
// command-line modes or the window run.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tamlix::shell {

struct WindowRun {};

// Runs the mode the arguments (those after the program path) and the
// environment choose and gives its exit status, or says that this is the
// window run. Nothing is read, redirected or started before the hook modes
// are ruled out.
std::variant<int, WindowRun> select_mode(const std::vector<std::string>& args);

// The window run's single-instance step: none when this run is the first
// window copy (it then holds the role), else the exit status after the
// launch was handed to the running copy.
std::optional<int> hand_over_to_running_copy(const std::vector<std::string>& args);

}  // namespace tamlix::shell
