/*
 * Feeds JSON-RPC messages straight into handle_browser_rpc and handle_gate_rpc, with no socket
 * between, and checks the replies. Each test starts from surface_without_drawer and replaces at
 * most one DrawerOps callback, so the others keep what that function gave them. Many replies are
 * compared as whole compact strings, which pins the order of keys as well as their values.
 */
#include <gtest/gtest.h>

#include <set>

#include "browser_tools/mcp_endpoint.hpp"
#include "core/json.hpp"

namespace tamlix::browser_tools {
namespace {

// The text must be valid JSON, since the parse result is dereferenced without a check.
core::json::Json rpc_json(std::string_view text) { return *core::json::parse_text(text); }

// Turns a missing reply into a plain string, so one table column can hold both outcomes. The words
// are not valid JSON, so no real reply can dump to the same text.
std::string answer_text(const std::optional<core::json::Json>& answer) {
  return answer ? core::json::dump_compact(*answer) : "no answer";
}

TEST(BrowserRpc, AnswersByMethod) {
  DrawerOps ops = surface_without_drawer();
  struct Case {
    const char* message;
    const char* answer;
  };
  // What counts is whether the id key exists, not its value: a ping without one gets nothing,
  // while an id of null is answered with null. A batch array gets nothing either, even though the
  // message inside has an id. A numeric method is reported as not found, and a tools/call without
  // a name is treated as naming an empty tool, so its text ends in a space.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"ping"})", "no answer"},
      {R"([{"id":1,"method":"ping"}])", "no answer"},
      {R"({"id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":"x","method":"nope"})", R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"method not found"}})"},
      {R"({"id":2,"method":5})", R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"method not found"}})"},
      {R"({"id":3,"method":"tools/call","params":{"arguments":{}}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"no tool called "}],"isError":true}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(answer_text(handle_browser_rpc(rpc_json(c.message), ops)), c.answer);
  }
}

TEST(BrowserRpc, InitializeEchoesAStatedVersionOnly) {
  DrawerOps ops = surface_without_drawer();
  const struct {
    const char* params;
    const char* version;
  } cases[] = {{R"({"protocolVersion":"2025-06-18"})", "2025-06-18"}, {"null", "2025-03-26"},
               {R"({"protocolVersion":5})", "2025-03-26"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    core::json::Json message = rpc_json(R"({"id":1,"method":"initialize"})");
    // The string null stands for leaving params out altogether; no JSON null is sent. Missing
    // params and a version that is not a string both fall back to 2025-03-26.
    if (std::string_view(c.params) != "null") message["params"] = rpc_json(c.params);
    const core::json::Json answer = *handle_browser_rpc(message, ops);
    EXPECT_EQ(answer["result"]["protocolVersion"], c.version);
    EXPECT_EQ(answer["result"]["serverInfo"]["name"], "tamlix_browser");
  }
}

TEST(BrowserRpc, AnOpenDrawerMarksTheSevenAlwaysLoadedTools) {
  DrawerOps ops = surface_without_drawer();
  for (bool open : {false, true}) {
    SCOPED_TRACE(open);
    ops.drawer_is_open = [open] { return open; };
    // Copies the list out of the temporary reply, which is gone at the end of this statement.
    const core::json::Json tools = (*handle_browser_rpc(rpc_json(R"({"id":1,"method":"tools/list"})"), ops))["result"]["tools"];
    std::set<std::string> marked;
    for (const core::json::Json& tool : tools) {
      if (!tool.contains("_meta")) continue;
      EXPECT_EQ(tool["_meta"], rpc_json(R"({"vorazo/alwaysLoad":true})"));
      // Relies on objects keeping insertion order; sorted keys would put _meta ahead of name.
      EXPECT_EQ(tool.items().begin().key(), "name");
      EXPECT_EQ((--tool.end()).key(), "_meta") << "the mark comes last";
      marked.insert(tool["name"].get<std::string>());
    }
    const std::set<std::string> seven = {"list_tabs", "open_page", "read_page", "click",
                                         "type_text", "press_key", "run_steps"};
    EXPECT_EQ(marked, open ? seven : std::set<std::string>{});
  }
}

TEST(BrowserRpc, InstalledAppScreenshotsBecomeAnImage) {
  DrawerOps ops = surface_without_drawer();
  const struct {
    const char* answer;
    bool ok;
    const char* result;
  } cases[] = {
      {R"({"screenshot":true,"path":"/a.png","data":"QUJD"})", true,
       R"({"content":[{"type":"text","text":"Installed app viewport: /a.png"},{"type":"image","mimeType":"image/png","data":"QUJD"}],"isError":false})"},
      {"not json", true, R"({"content":[{"type":"text","text":"invalid screenshot result"}],"isError":true})"},
      {R"({"screenshot":1})", true, R"({"content":[{"type":"text","text":"invalid screenshot result"}],"isError":true})"},
      {"open the installed app first", false,
       R"({"content":[{"type":"text","text":"open the installed app first"}],"isError":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The ok flag says whether the call itself succeeded, not whether its text is a usable
    // screenshot. A successful call returning text that is not JSON still ends in an error result,
    // whereas a failed call has its own message passed on.
    ops.installed_app_call = [&c](const core::json::Json&) -> Result<std::string> {
      if (c.ok) return std::string(c.answer);
      return fail(c.answer);
    };
    const core::json::Json message =
        rpc_json(R"({"id":1,"method":"tools/call","params":{"name":"installed_app","arguments":{"action":"screenshot"}}})");
    EXPECT_EQ(core::json::dump_compact((*handle_browser_rpc(message, ops))["result"]), c.result);
  }
}

TEST(GateRpc, OffersOneAskToolAndPassesItsArgumentsOn) {
  DrawerOps ops = surface_without_drawer();
  // Starts as null, so the final comparison with an empty object also shows that the gate was
  // called.
  core::json::Json seen;
  std::uint64_t seen_turn = 0;
  ops.ask_gate = [&](const core::json::Json& arguments, std::uint64_t turn) {
    seen = arguments;
    seen_turn = turn;
    return std::string(R"({"behavior":"allow","updatedInput":{}})");
  };
  struct Case {
    const char* message;
    const char* answer;
  };
  // Tool names match exactly: Ask is refused with -32602, and only ask reaches the callback. The
  // callback's JSON comes back as a text string, hence the escaped quotes.
  const Case cases[] = {
      {R"({"method":"notifications/initialized"})", "no answer"},
      {R"({"id":1,"method":"notifications/initialized"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found"}})"},
      {R"({"id":"abc","method":"ping"})", R"({"jsonrpc":"2.0","id":"abc","result":{}})"},
      {R"({"id":1,"method":"initialize"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{}},"serverInfo":{"name":"tamlix_gate","version":"0.2.103"}}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"Ask"}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"unknown tool"}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"ask"}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"behavior\":\"allow\",\"updatedInput\":{}}"}]}})"},
      {R"({"id":4,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":4,"result":{"tools":[{"name":"ask","description":"Tamlix's permission card. The app calls this itself when a tool needs the owner's OK; you never need to call it.","inputSchema":{"type":"object","properties":{"tool_name":{"type":"string"},"input":{"type":"object"},"tool_use_id":{"type":"string"}},"required":["tool_name","input"]}}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(answer_text(handle_gate_rpc(rpc_json(c.message), ops, 12)), c.answer);
  }
  EXPECT_EQ(seen, core::json::Json::object()) << "no arguments reach the gate as an empty object";
  EXPECT_EQ(seen_turn, 12u);
}

}  // namespace
}  // namespace tamlix::browser_tools
