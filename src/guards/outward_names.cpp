/*
 * Splits a connector tool's name into server and tool, and works out the server's family and
 * whether the tool sends or changes something. outward_verbs does the splitting, asks
 * creative_tool_names and connector_tool_prefix about the server part, and compares the tool part
 * with a verb list. The functions keep no state; they share only constant tables.
 */
#include "guards/outward_names.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace tamlix::guards {
namespace {

constexpr std::array<std::string_view, 27> outward_verb_list = {
    "send",     "post",   "publish", "reply",  "forward", "share",  "invite", "comment", "submit",
    "delete",   "trash",  "remove",  "pay",    "purchase", "buy",   "transfer", "create", "update",
    "upload",   "move",   "modify",  "respond", "add",    "edit",   "write",  "archive", "label"};

constexpr std::array<std::string_view, 3> own_servers = {"tamlix_browser", "tamlix_gate", "tessmoor"};

constexpr std::array<std::string_view, 17> creative_list = {
    "blender", "unity", "godot",    "unreal",  "houdini", "maya",    "cinema4d", "c4d",     "krita",
    "gimp",    "inkscape", "freecad", "kicad", "comfyui", "substance", "davinci", "ableton"};

}  // namespace

std::string connector_tool_prefix(std::string_view server) {
  const std::string lower = core::ascii_lower(server);
  for (std::string_view family : {"gmail", "calendar", "drive"})
    if (lower.find(family) != std::string::npos) return std::string(family);
  // The account's own prefix is exact in case, and may be doubled.
  while (server.starts_with("viviro_ai_")) server.remove_prefix(10);
  return core::ascii_lower(server);
}

std::string google_scope_name(std::string_view word) {
  if (word == "calendar") return "Google Calendar";
  if (word == "gmail") return "Gmail";
  if (word == "drive") return "Google Drive";
  std::string out(word);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

bool creative_tool_names(std::string_view name) {
  const std::string lower = core::ascii_lower(name);
  // A server under the account's prefix is no creative application, whatever follows, so its verbs
  // still count.
  if (lower.size() >= 10 && lower.starts_with("viviro_ai_")) return false;
  return std::any_of(creative_list.begin(), creative_list.end(),
                     [&](std::string_view c) { return lower.find(c) != std::string::npos; });
}

std::optional<ToolFamily> outward_verbs(std::string_view tool_name) {
  if (!tool_name.starts_with("mcp__")) return std::nullopt;
  std::string_view rest = tool_name.substr(5);
  const auto sep = rest.find("__");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view server = rest.substr(0, sep);
  if (std::find(own_servers.begin(), own_servers.end(), server) != own_servers.end()) return std::nullopt;
  const std::string tool = core::ascii_lower(rest.substr(sep + 2));

  bool outward = false;
  // A tool with draft in its name, or one of a creative application, stays not outward whatever
  // verbs it holds.
  if (tool.find("draft") == std::string::npos && !creative_tool_names(server)) {
    std::size_t start = 0;
    while (start <= tool.size() && !outward) {
      std::size_t end = tool.find_first_of("_-", start);
      if (end == std::string::npos) end = tool.size();
      // Only whole pieces between underscores or dashes count: send_message has the piece send and
      // is outward, sender_list has no listed piece and is not.
      const std::string_view piece = std::string_view(tool).substr(start, end - start);
      outward = std::find(outward_verb_list.begin(), outward_verb_list.end(), piece) != outward_verb_list.end();
      start = end + 1;
    }
  }
  return ToolFamily{connector_tool_prefix(server), outward};
}

}  // namespace tamlix::guards
