#pragma once
// The owner's answer per design tool (Blender, Unity, Unreal) to the offer to
// connect it to the agents, kept in design-mcp.json in the data folder, so
// that each is offered once.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/hq_text.hpp"

namespace tamlix::guards {

// A regular file of at most 32 MiB as text: a leading byte-order mark picks
// UTF-8 or UTF-16 (little or big endian), none means UTF-8. None for anything
// else, text that does not decode included.
std::optional<std::string> read_design_file(const std::filesystem::path& path);

// Tool name to its state ("declined", "installed", "tried"); empty when the
// file is missing or unusable.
std::map<std::string, std::string> read_design_mcp_state(const std::filesystem::path& folder);

// Stores the state for one tool, keeping the others. A failed write is
// dropped: the owner may then be asked again.
void write_design_mcp_state(const std::filesystem::path& folder, core::DesignTool tool, std::string_view state);

}  // namespace tamlix::guards
