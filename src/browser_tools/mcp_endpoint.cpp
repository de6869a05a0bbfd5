/*
 * Answers single JSON-RPC messages for two tool servers, one for the browser tools and one for the
 * owner's permission question. Both handlers take the same path: read_message extracts id, method
 * and params, the handler compares the method with the names it serves, and the result goes out in
 * an envelope carrying the same id. A browser tool that fails still yields a normal result, marked
 * isError; protocol errors are kept for an unknown method or an unknown gate tool. Nothing is
 * remembered between messages, so initialize need not come first, and all effects go through the
 * table of operations the caller passes.
 */
#include "browser_tools/mcp_endpoint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "browser_tools/catalogue.hpp"
#include "browser_tools/dispatcher.hpp"
#include "core/app_log.hpp"
#include "build_info.hpp"

namespace tamlix::browser_tools {
namespace {

// These are compared with the "name" of each catalogue entry, so a name changed on one side
// silently loses its mark. The array size has to follow the list: too small does not compile, too
// large leaves empty names at the end.
constexpr std::array<std::string_view, 7> always_load = {"list_tabs", "open_page", "read_page", "click",
                                                         "type_text", "press_key", "run_steps"};

// The parts of a request the handlers need. The id stays raw JSON because it must go back with its
// type unchanged. A method that is absent or not a string is left empty, and absent params become
// null.
struct Message {
  core::json::Json id;
  std::optional<std::string> method;
  core::json::Json params;
};

// Only an object with an "id" is a request; anything else is a notification.
std::optional<Message> read_message(const core::json::Json& message) {
  // The test is for the key, not its value, so {"id":null} still counts as a request and gets an
  // answer. An array of messages is not an object and gets none.
  if (!message.is_object() || !message.contains("id")) return std::nullopt;
  Message m{message["id"], std::nullopt, message.contains("params") ? message["params"] : core::json::Json(nullptr)};
  if (message.contains("method") && message["method"].is_string()) m.method = message["method"].get<std::string>();
  return m;
}

core::json::Json envelope(const core::json::Json& id, core::json::Json result) {
  core::json::Json answer = core::json::Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  answer["result"] = std::move(result);
  return answer;
}

// A client that sends its protocol version as a string gets that same string back; a missing or
// non-string one, such as a number, gets mcp_protocol_version.
core::json::Json initialize_result(const core::json::Json& params, std::string_view name, bool instructions) {
  core::json::Json result = core::json::Json::object();
  result["protocolVersion"] = params.is_object() && params.contains("protocolVersion") &&
                                      params["protocolVersion"].is_string()
                                  ? params["protocolVersion"]
                                  : core::json::Json(std::string(mcp_protocol_version));
  result["capabilities"] = core::json::Json{{"tools", core::json::Json::object()}};
  result["serverInfo"] = core::json::Json{{"name", std::string(name)}, {"version", std::string(core::kVersion)}};
  if (instructions) result["instructions"] = std::string(browser_instructions);
  return result;
}

core::json::Json text_item(std::string text) {
  core::json::Json item = core::json::Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return item;
}

// The content must already be an array of items such as text_item makes; is_error tells the
// assistant that the tool failed although the JSON-RPC call succeeded.
core::json::Json tool_result(core::json::Json content, bool is_error) {
  core::json::Json result = core::json::Json::object();
  result["content"] = std::move(content);
  result["isError"] = is_error;
  return result;
}

// The installed app's screenshot answer: its text line and the picture.
core::json::Json screenshot_result(const std::string& text) {
  // The checks run in this order because each relies on the one before: text that did not parse
  // must not be dereferenced. The flag must be the boolean true, so {"screenshot":"true"} ends in
  // the error result.
  auto parsed = core::json::parse_text(text);
  if (!parsed || !parsed->is_object() || !parsed->contains("screenshot") || (*parsed)["screenshot"] != core::json::Json(true))
    return tool_result(core::json::Json::array({text_item("invalid screenshot result")}), true);
  core::json::Json image = core::json::Json::object();
  image["type"] = "image";
  image["mimeType"] = "image/png";
  // The picture data is passed on exactly as the tool gave it; no encoding happens here.
  image["data"] = parsed->contains("data") ? (*parsed)["data"] : core::json::Json(nullptr);
  return tool_result(
      core::json::Json::array({text_item(fmt::format("Installed app viewport: {}", core::json::text_of(*parsed, "path"))),
                   std::move(image)}),
      false);
}

// Runs one tool and turns both outcomes into a result. A missing or non-string name becomes an
// empty one and still goes to call_browser_tool, whose answer is then reported like any other.
core::json::Json call_tool(const core::json::Json& params, const DrawerOps& ops) {
  const bool object = params.is_object();
  const std::string name =
      object && params.contains("name") && params["name"].is_string() ? params["name"].get<std::string>() : "";
  // The empty object stands in just for an absent key; an explicit null or an array reaches the
  // dispatcher as sent, which is why the screenshot test below checks for an object again.
  const core::json::Json arguments = object && params.contains("arguments") ? params["arguments"] : core::json::Json::object();
  const auto started = std::chrono::steady_clock::now();
  const Result<std::string> outcome = call_browser_tool(name, arguments, ops);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // The log line holds the name, outcome and duration, but not the arguments or the answer's text.
  core::debug_linef("browser tool {} {} in {} ms", name, outcome ? "ok" : "failed", ms.count());
  // A failed screenshot skips this branch, so its error sentence reaches the assistant as plain
  // text instead of being parsed as JSON.
  if (outcome && name == "installed_app" && arguments.is_object() && arguments.contains("action") &&
      arguments["action"] == core::json::Json("screenshot"))
    return screenshot_result(*outcome);
  return tool_result(core::json::Json::array({text_item(outcome ? *outcome : outcome.error())}), !outcome);
}

// Describes the gate's single tool. Its name must stay equal to the one handle_gate_rpc accepts.
// As tool_use_id is not in the required list, a call may omit it.
core::json::Json gate_tool_list() {
  core::json::Json schema = core::json::Json::object();
  schema["type"] = "object";
  schema["properties"] = core::json::Json{{"tool_name", core::json::Json{{"type", "string"}}},
                              {"input", core::json::Json{{"type", "object"}}},
                              {"tool_use_id", core::json::Json{{"type", "string"}}}};
  schema["required"] = core::json::Json::array({"tool_name", "input"});
  core::json::Json tool = core::json::Json::object();
  tool["name"] = "ask";
  tool["description"] = std::string(gate_tool_description);
  tool["inputSchema"] = std::move(schema);
  return core::json::Json{{"tools", core::json::Json::array({std::move(tool)})}};
}

}  // namespace

// Mirrors envelope with "error" in place of "result", since a JSON-RPC response carries one or the
// other, never both.
core::json::Json rpc_error(const core::json::Json& id, int code, std::string_view message) {
  core::json::Json error = core::json::Json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  core::json::Json answer = core::json::Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  answer["error"] = std::move(error);
  return answer;
}

std::optional<core::json::Json> handle_browser_rpc(const core::json::Json& message, const DrawerOps& ops) {
  auto m = read_message(message);
  if (!m) return std::nullopt;
  // A request without a usable method becomes "", matches no branch and ends as "method not
  // found".
  const std::string method = m->method.value_or("");
  if (method == "ping") return envelope(m->id, core::json::Json::object());
  if (method == "initialize") return envelope(m->id, initialize_result(m->params, "tamlix_browser", true));
  if (method == "tools/list") {
    // The marks are written into this local copy, so they last for one answer. The drawer is asked
    // anew at each listing, after a check that the slot is filled.
    core::json::Json tools = browser_tool_list();
    if (ops.drawer_is_open && ops.drawer_is_open())
      for (core::json::Json& tool : tools)
        if (std::ranges::find(always_load, core::json::text_of(tool, "name")) != always_load.end())
          tool["_meta"] = core::json::Json{{"vorazo/alwaysLoad", true}};
    return envelope(m->id, core::json::Json{{"tools", std::move(tools)}});
  }
  if (method == "tools/call") return envelope(m->id, call_tool(m->params, ops));
  return rpc_error(m->id, -32601, "method not found");
}

// Serves the gate for one turn; the turn number comes from the caller, not from the message, and
// is handed to ask_gate as it is.
std::optional<core::json::Json> handle_gate_rpc(const core::json::Json& message, const DrawerOps& ops, std::uint64_t turn) {
  auto m = read_message(message);
  if (!m) return std::nullopt;
  const std::string method = m->method.value_or("");
  if (method == "ping") return envelope(m->id, core::json::Json::object());
  if (method == "initialize") return envelope(m->id, initialize_result(m->params, "tamlix_gate", false));
  if (method == "tools/list") return envelope(m->id, gate_tool_list());
  if (method == "tools/call") {
    const bool object = m->params.is_object();
    // Params that are not an object are rejected before the name is looked up, and any name but
    // "ask" gets the invalid-params code.
    if (!object || !m->params.contains("name") || m->params["name"] != core::json::Json("ask"))
      return rpc_error(m->id, -32602, "unknown tool");
    const core::json::Json arguments = m->params.contains("arguments") ? m->params["arguments"] : core::json::Json::object();
    // An empty slot answers with a denial, so a missing permission card never lets a step through.
    const std::string text = ops.ask_gate ? ops.ask_gate(arguments, turn)
                                          : R"({"behavior":"deny","message":"the permission card isn't available here"})";
    // Allow and deny both travel inside the text, so this result has no isError member, unlike
    // those from tool_result.
    return envelope(m->id, core::json::Json{{"content", core::json::Json::array({text_item(text)})}});
  }
  return rpc_error(m->id, -32601, "method not found");
}

}  // namespace tamlix::browser_tools
