#pragma once
// What a connector tool's name (mcp__<server>__<tool>) says about it.
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::guards {

struct ToolFamily {
  std::string family;  // "gmail", "calendar", "drive", or the server's own name
  bool outward = false;
};

// The connector family and whether the tool acts outward; nothing for tools
// that are no connector tools or belong to the program's own servers.
std::optional<ToolFamily> outward_verbs(std::string_view tool_name);

// Whether a server or tool name belongs to a creative application.
bool creative_tool_names(std::string_view name);

// The connector family of a server name.
std::string connector_tool_prefix(std::string_view server);

// The owner's name for a connector family ("gmail" -> "Gmail", "calendar" ->
// "Google Calendar", "drive" -> "Google Drive"); another word with its
// underscores as spaces.
std::string google_scope_name(std::string_view word);

}  // namespace tamlix::guards
