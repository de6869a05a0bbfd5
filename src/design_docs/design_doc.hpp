#pragma once
// The design doc of a shared project as the hub's main holds it: files read
// at a revision of the project's repository.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::design_docs {

// What git prints for "show {revision}:{path}" in the folder (60 s), white
// space at its end removed; nothing when git fails or prints nothing. Only
// reads: no hook, fsmonitor or text conversion command of the folder runs.
std::optional<std::string> git_show_file(const std::filesystem::path& folder, std::string_view revision,
                                         std::string_view path);

}  // namespace tamlix::design_docs
