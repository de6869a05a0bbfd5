#pragma once
// Antigravity's tool calls in Viviro Code's vocabulary: its tool names
// (`view_file`, `run_command`, `call_mcp_tool` ...) and capitalised argument
// keys (`TargetFile`, `CommandLine` ...) become "Read", "Bash", "mcp__…" with
// `file_path`, `command` and the like. Pure, no state.
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tamlix::brains {

struct GeminiToolCall {
  std::string name;
  core::json::Json input;
};

// Never fails: a name it does not know comes back unchanged with the
// parameters as they are.
GeminiToolCall gemini_tool_args(std::string_view gemini_name, const core::json::Json& parameters);

}  // namespace tamlix::brains
