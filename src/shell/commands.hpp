#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/command_table.hpp"
#include "core/result.hpp"

namespace tamlix::shell {

// Always on a gate question: the folder added to what agents may use.
Result<std::vector<std::string>> grant_gate_folder(const std::filesystem::path& hq, const std::filesystem::path& home,
                                                   const std::filesystem::path& folder);

// The commands of every area that needs no toolkit; the window module adds its own.
core::CommandTable collect_commands();

}  // namespace tamlix::shell
