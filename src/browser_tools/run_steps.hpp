#pragma once
// run_steps: up to thirty page steps in one call, each through the same
// dispatcher as its own tool (so each consequential one asks the owner as
// its tool does), stopping at the first that fails, with one line a step.
#include <string>
#include <string_view>

#include "browser_tools/drawer_ops.hpp"
#include "browser_tools/page_typing.hpp"

namespace tamlix::browser_tools {

Result<std::string> run_steps_tool(const core::json::Json& arguments, const DrawerOps& ops);

}  // namespace tamlix::browser_tools
