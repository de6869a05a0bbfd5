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

// A JSON integer, or a text holding a decimal one (an optional sign); else none.
std::optional<std::int64_t> int_value(const core::json::Json& v);

// The display name of a key press: "⌘", "Ctrl-", "⌥", "⇧" as the modifiers
// say, then the key ("Space" for a space).
std::string key_name(std::string_view key, const core::json::Json& mods);

Result<std::string> call_browser_tool(std::string_view name, const core::json::Json& arguments, const DrawerOps& ops);

}  // namespace tamlix::browser_tools
