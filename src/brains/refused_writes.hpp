#pragma once
// The refused writes a failed shell command's output names by a path relative
// to where the command worked ("touch: notes/a.txt: Operation not permitted"),
// made absolute against the folders the command itself names.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::brains {

// The folders a command names, in order, repeats kept: each absolute word and
// up to four of its ancestors, without the root and the system folders.
std::vector<std::filesystem::path> command_path_roots(std::string_view command);

// The absolute paths of the relative ones the output says were refused, each
// once, in the order found.
std::vector<std::string> refused_system_paths(std::string_view output, std::string_view command);

}  // namespace tamlix::brains
