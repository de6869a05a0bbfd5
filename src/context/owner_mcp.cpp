/*
 * Lists the member names of a JSON object and tells which MCP server names may be passed on.
 */
#include "context/owner_mcp.hpp"

#include <array>

#include "core/text.hpp"

namespace tamlix::context {
namespace {

// Keep these in lower case: the name is lowered before it is compared, so an entry with a capital
// would not match.
constexpr std::array<std::string_view, 3> kOwnServers = {"tessmoor", "tamlix_browser", "tamlix_gate"};

}  // namespace

std::vector<std::string> object_member_names(const nlohmann::ordered_json& value) {
  std::vector<std::string> names;
  if (!value.is_object()) return names;
  for (const auto& [key, member] : value.items()) names.push_back(key);
  return names;
}

bool owner_mcp_server_kept(std::string_view name) {
  for (std::string_view own : kOwnServers)
    if (core::ascii_lower(name) == own) return false;
  return !core::trim_text(name).empty();
}

}  // namespace tamlix::context
