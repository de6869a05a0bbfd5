#pragma once
// run_steps: up to thirty page steps in one call, each through the same
// dispatcher as its own tool (so each consequential one asks the owner as
// its tool does), stopping at the first that fails, with one line a step.
#include <string>
#include <string_view>

#include "browser_tools/drawer_ops.hpp"

namespace tamlix::browser_tools {

Result<std::string> run_steps_tool(const Json& arguments, const DrawerOps& ops);

// Whether the field visibly holds what was typed (white space aside).
bool holds_typed_text(std::string_view held, std::string_view typed);

}  // namespace tamlix::browser_tools
