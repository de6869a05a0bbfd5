#pragma once
// Rename requests: the owner's new display name for a project, appended as one
// request line to the HQ file the librarian applies by hand.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::window {

// The text as it may stand inside one Markdown line for agents: line breaks,
// tabs and other control characters (C0, DEL and C1) are dropped.
std::string one_line_text(std::string_view text);

// Appends the request line (with the heading first in a new file).
Result<void> append_rename_request(const std::filesystem::path& hq_root, std::string_view path,
                                   std::string_view old_name, std::string_view new_name);

}  // namespace tamlix::window
