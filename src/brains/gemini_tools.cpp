/*
 * Renames one tool call of Antigravity or the Gemini CLI and rebuilds its arguments under the keys
 * used for the translated names. gemini_tool_args tries the names from top to bottom and returns
 * at the first match. Two helpers pick an argument out of several possible spellings, one
 * insisting on text and one taking any type. A call that matches nothing, or lacks an argument its
 * branch insists on, falls through to the last line and comes back as it was.
 */
#include "brains/gemini_tools.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::brains {

using core::json::Json;

namespace {

// The first key of the group that is present decides: its value when it is
// a text, else nothing (later keys are not consulted).
std::optional<std::string> first_present_text(const core::json::Json& params, std::initializer_list<const char*> keys) {
  if (!params.is_object()) return std::nullopt;
  // The order of the keys is a ranking: with {"TargetFile": 5, "file_path": "/a"} the search stops
  // at TargetFile and gives nothing, not "/a".
  for (const char* key : keys) {
    const auto it = params.find(key);
    if (it == params.end()) continue;
    if (it->is_string()) return it->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

// The value of the first key present, whatever its type; null when none is.
core::json::Json first_present_value(const core::json::Json& params, std::initializer_list<const char*> keys) {
  if (!params.is_object()) return nullptr;
  for (const char* key : keys)
    if (const auto it = params.find(key); it != params.end()) return *it;
  return nullptr;
}

}  // namespace

GeminiToolCall gemini_tool_args(std::string_view gemini_name, const core::json::Json& parameters) {
  // Without a text under one of these keys the branches that test path are skipped and the call
  // ends unchanged at the bottom. A missing folder becomes "" instead, and its branches still
  // match.
  const auto path = first_present_text(parameters, {"TargetFile", "AbsolutePath", "Path", "FilePath", "file_path"});
  const std::string folder =
      first_present_text(parameters, {"DirectoryPath", "SearchDirectory", "SearchPath", "dir_path", "path"}).value_or("");

  // The Gemini CLI's own tools.
  if (gemini_name == "run_shell_command")
    return {"Bash", core::json::Json{{"command", first_present_text(parameters, {"command"}).value_or("")}}};
  if (path && gemini_name == "replace") return {"Edit", core::json::Json{{"file_path", *path}}};
  if (gemini_name == "search_file_content") return {"Grep", core::json::Json{{"path", folder}}};
  if (gemini_name == "web_fetch")
    return {"WebFetch", core::json::Json{{"url", first_present_value(parameters, {"url", "prompt"})}}};
  if (gemini_name == "google_web_search")
    return {"WebSearch", core::json::Json{{"query", first_present_value(parameters, {"query"})}}};
  // Its MCP tools are named mcp_<server>_<tool>; the browser's server name
  // holds an underscore itself.
  if (gemini_name.starts_with("mcp_")) {
    constexpr std::string_view browser = "mcp_tamlix_browser_";
    const std::string_view rest = gemini_name.substr(4);
    // The browser prefix has 19 characters, so its split is 14: "mcp_tamlix_browser_list_tabs"
    // gives rest "tamlix_browser_list_tabs", cut at the underscore after "browser" into
    // mcp__tamlix_browser__list_tabs. Other servers are cut at their first underscore.
    const std::size_t split = gemini_name.starts_with(browser) ? browser.size() - 5 : rest.find('_');
    // A name with nothing after the split, such as "mcp_files_", is not rewritten and falls
    // through.
    if (split != std::string_view::npos && split + 1 < rest.size())
      return {fmt::format("mcp__{}__{}", rest.substr(0, split), rest.substr(split + 1)),
              parameters.is_object() ? parameters : core::json::Json::object()};
  }

  if (gemini_name == "run_command") {
    // A CommandLine that is missing or not a text leaves the command empty, but the call still
    // counts as Bash.
    std::string command;
    if (parameters.is_object())
      if (const auto it = parameters.find("CommandLine"); it != parameters.end() && it->is_string())
        command = it->get<std::string>();
    return {"Bash", core::json::Json{{"command", command}}};
  }
  if (path && core::one_of(gemini_name, {"write_file", "write_to_file", "create_file"}))
    return {"Write", core::json::Json{{"file_path", *path}}};
  if (path && core::one_of(gemini_name, {"edit_file", "sed_file", "multi_edit_file", "replace_file_content",
                                "multi_replace_file_content"}))
    return {"Edit", core::json::Json{{"file_path", *path}}};
  if (path && core::one_of(gemini_name, {"view_file", "read_file", "view_file_outline", "view_code_item"}))
    return {"Read", core::json::Json{{"file_path", *path}}};
  if (core::one_of(gemini_name, {"list_dir", "list_directory"})) return {"LS", core::json::Json{{"path", folder}}};
  if (core::one_of(gemini_name, {"grep_search", "codebase_search", "search_files"}))
    return {"Grep", core::json::Json{{"path", folder}}};
  if (core::one_of(gemini_name, {"glob", "find_files", "find_by_name"}))
    return {"Glob", core::json::Json{{"path", folder}}};
  if (core::one_of(gemini_name, {"read_url", "read_url_content", "fetch_url"}))
    return {"WebFetch", core::json::Json{{"url", first_present_value(parameters, {"Url", "url"})}}};
  if (gemini_name == "search_web")
    return {"WebSearch", core::json::Json{{"query", first_present_value(parameters, {"query", "Query"})}}};
  if (gemini_name == "call_mcp_tool" && parameters.is_object()) {
    const auto server = parameters.find("ServerName");
    const auto tool = parameters.find("ToolName");
    // Both names must be texts, or the call stays call_mcp_tool. Missing Arguments become an empty
    // object.
    if (server != parameters.end() && server->is_string() && tool != parameters.end() && tool->is_string()) {
      const auto args = parameters.find("Arguments");
      return {fmt::format("mcp__{}__{}", server->get<std::string>(), tool->get<std::string>()),
              args != parameters.end() ? *args : core::json::Json::object()};
    }
  }
  return {std::string(gemini_name), parameters};
}

}  // namespace tamlix::brains
