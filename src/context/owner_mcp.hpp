#pragma once
// The MCP servers the owner set up for his own Viviro Code and Viviro desktop
// app, which a brain run may bring along: where their configuration files
// are, a bounded read of such a file, the server names of an `mcpServers`
// object, and which names may be passed on (never one of our own servers').
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brains/mcp_reach.hpp"

namespace tamlix::context {

// The bounded reader and the two file places are the brains' own, which
// bring the same servers along to a Codex turn.

// The member names of an object in document order; none for any other value.
std::vector<std::string> object_member_names(const nlohmann::ordered_json& value);

// False for our own servers' names (any ASCII case) and for blank names.
bool owner_mcp_server_kept(std::string_view name);

}  // namespace tamlix::context
