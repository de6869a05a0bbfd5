#pragma once
// The fixed list of browser tools offered to a turn's agents: each tool's
// name, the description the agent reads as its instructions, and the JSON
// Schema of its arguments. The text is handed to agents verbatim, and key
// order matters (agents and tests compare the written text).
#include <string_view>

#include "core/json_source.hpp"

namespace tamlix::browser_tools {


// Prefix that endpoint brains put before a browser tool's name when they
// offer it as a function tool; a call whose name carries it is the browser
// tool named by the rest.
inline constexpr std::string_view function_prefix = "mcp__tamlix_browser__";

// The seventeen tools in their fixed order, each {name, description,
// inputSchema}. Built once; never fails.
const core::json::Json& browser_tool_list();

// The input schema of the tool `name` (exact, case-sensitive), or null when
// no tool has that name.
const core::json::Json& browser_tool_schemas(std::string_view name);

// The same list in the chat-completions form: each entry {type "function",
// function {name: function_prefix + name, description, parameters}}.
core::json::Json browser_function_tools();

}  // namespace tamlix::browser_tools
