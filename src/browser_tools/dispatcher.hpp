#pragma once
// One browser tool run by its name with the agent's arguments, against the
// surface the caller hands in: a success text or a failure text for the
// assistant, never a protocol error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser_tools/drawer_ops.hpp"
#include "core/json.hpp"

namespace tamlix::browser_tools {

Result<std::string> call_browser_tool(std::string_view name, const Json& arguments, const DrawerOps& ops);

}  // namespace tamlix::browser_tools
