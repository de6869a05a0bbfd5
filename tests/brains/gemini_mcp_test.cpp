// The stdio MCP bridge for Antigravity: its own handshake without a tool
// server, and each message forwarded over HTTP to a loopback stand-in.
#include "brains/gemini_mcp.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/files.hpp"
#include "core/json.hpp"
#include "shell/child.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

using namespace tamlix::brains;
using namespace tamlix::test;
using tamlix::core::json::Json;
namespace fs = std::filesystem;

namespace {

// Checks the bridge message by message through its function, then as a running program fed on
// standard input. With no server configured it answers the handshake itself; with one, it posts
// each message to the loopback address and hands back the reply. A request that cannot be
// delivered gets a JSON-RPC error holding the sentence that starts here, while a notification,
// having no id, gets no answer at all. The server's address and token come from a configuration
// file, whose accepted forms have their own test.
const std::string kUnreachable = "Tamlix browser tools could not be reached (";

// Puts the cause inside the brackets, so "HTTP 500" gives "... could not be reached (HTTP 500);
// keep the work in Tamlix ...". Tests compare the full sentence, including the advice after the
// cause.
std::string unreachable(const std::string& why) {
  return kUnreachable + why +
         "); keep the work in Tamlix and say the Tamlix browser connection is unavailable.";
}

// Always sets an id, which is what entitles a message to an answer. Notifications are therefore
// written out by hand in the tests.
Json request(int id, const char* method) { return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}}; }

// Returns an empty string when there is no answer, so the failure is recorded without reading an
// empty optional. The error code is checked here for all callers.
std::string error_message(const std::optional<Json>& answer) {
  EXPECT_TRUE(answer);
  if (!answer) return "";
  EXPECT_EQ((*answer)["error"]["code"], -32000);
  return (*answer)["error"]["message"];
}

// Writes the one shape the reader looks for, with the token inside the Authorization header and
// not in a field of its own.
void write_config(const fs::path& file, const std::string& url, const std::string& auth) {
  write_file(file, Json{{"mcpServers", {{"tamlix_browser", {{"url", url}, {"headers", {{"Authorization", auth}}}}}}}}
                       .dump());
}

}  // namespace

TEST(GeminiMcpBridge, AnswersTheHandshakeItselfWithoutAServer) {
  const std::optional<BrowserMcpServer> none;
  // The request carries no params, so the bridge has to name a protocol version itself.
  const auto init = gemini_mcp_bridge(none, request(1, "initialize"));
  ASSERT_TRUE(init);
  EXPECT_EQ((*init)["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ((*init)["result"]["capabilities"].dump(), R"({"tools":{}})");
  EXPECT_EQ((*init)["result"]["serverInfo"]["name"], "tamlix_browser");
  Json asked = request(2, "initialize");
  // A version the client does ask for is echoed as it came, whatever its JSON type; the array
  // makes that visible.
  asked["params"] = {{"protocolVersion", {1, 2}}};
  EXPECT_EQ((*gemini_mcp_bridge(none, asked))["result"]["protocolVersion"].dump(), "[1,2]");
  // An empty tool list is a normal result and not an error, so a client can finish its start-up
  // without the browser tools.
  EXPECT_EQ(gemini_mcp_bridge(none, request(3, "tools/list"))->dump(),
            R"({"jsonrpc":"2.0","id":3,"result":{"tools":[]}})");
  EXPECT_EQ(gemini_mcp_bridge(none, request(4, "ping"))->dump(), R"({"jsonrpc":"2.0","id":4,"result":{}})");
  // Without a server, methods outside the handshake get the standard "method not found" code under
  // their own id.
  EXPECT_EQ(gemini_mcp_bridge(none, request(5, "tools/call"))->dump(),
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"method not found"}})");
  EXPECT_FALSE(gemini_mcp_bridge(none, Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
}

TEST(GeminiMcpBridge, ForwardsEachMessageAndWordsEveryFailure) {
  LoopbackServer ok(LoopbackServer::json_reply(R"({"jsonrpc":"2.0","id":9,"result":{"isError":false}})"));
  // The query string is there to prove that it survives into the request line.
  const BrowserMcpServer server{ok.url("/mcp?x=1"), "tok"};
  const Json call = {{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"},
                     {"params", {{"name", "list_tabs"}, {"arguments", Json::object()}}}};
  EXPECT_EQ(gemini_mcp_bridge(server, call)->dump(), R"({"jsonrpc":"2.0","id":9,"result":{"isError":false}})");
  const std::string body = call.dump();
  // The request is pinned byte for byte, header order included. The body is the message's own
  // dump, so it must be forwarded unchanged, and Content-Length has to equal its size in bytes.
  EXPECT_EQ(ok.requests().at(0),
            fmt::format("POST /mcp?x=1 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer tok\r\n"
                        "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                        "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                        ok.port(), body.size(), body));

  // A 202 with no body is how a server takes a notification, so there is nothing to pass back.
  LoopbackServer accepted("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
  EXPECT_FALSE(
      gemini_mcp_bridge(BrowserMcpServer{accepted.url("/mcp"), "t"}, Json{{"method", "notifications/initialized"}}));

  LoopbackServer ended(LoopbackServer::json_reply("{}", 401));
  EXPECT_EQ(error_message(gemini_mcp_bridge(BrowserMcpServer{ended.url("/mcp"), "t"}, request(1, "tools/call"))),
            unreachable("this turn's key has ended"));
  // The same 401 that gave a request an error stays silent here, as a notification has no id to
  // address an error to.
  EXPECT_FALSE(gemini_mcp_bridge(BrowserMcpServer{ended.url("/mcp"), "t"}, Json{{"method", "notifications/x"}}));

  LoopbackServer odd(LoopbackServer::json_reply("{}", 500));
  EXPECT_EQ(error_message(gemini_mcp_bridge(BrowserMcpServer{odd.url("/mcp"), "t"}, request(1, "tools/call"))),
            unreachable("HTTP 500"));

  // The reply ends after its headers, with neither a length nor a body. The exact cause is left
  // open, but the brackets must not be empty.
  LoopbackServer bare("HTTP/1.1 200 OK\r\n\r\n");
  const std::string no_body =
      error_message(gemini_mcp_bridge(BrowserMcpServer{bare.url("/mcp"), "t"}, request(1, "tools/call")));
  EXPECT_TRUE(no_body.starts_with(kUnreachable) && no_body != unreachable("")) << no_body;

  // Listening first and closing again yields a port number that was free a moment ago, so the
  // connection is refused. The expected cause is taken from the system's text for ECONNREFUSED,
  // not written out.
  std::uint16_t port = 0;
  const int closed = listen_loopback(port);
  ::close(closed);  // nobody listens there now
  EXPECT_EQ(error_message(gemini_mcp_bridge(BrowserMcpServer{fmt::format("http://127.0.0.1:{}/mcp", port), "t"},
                                            request(1, "x"))),
            unreachable(tamlix::core::os_error_text(ECONNREFUSED)));
  // These causes concern the address itself, not a failed connection: a URL without a port is
  // turned down, and so is "localhost", since only the numeric loopback address is accepted.
  EXPECT_EQ(error_message(gemini_mcp_bridge(BrowserMcpServer{"http://127.0.0.1/mcp", "t"}, request(1, "x"))),
            unreachable("no port"));
  EXPECT_EQ(error_message(gemini_mcp_bridge(BrowserMcpServer{"http://localhost:5/mcp", "t"}, request(1, "x"))),
            unreachable("not the app's own address"));
}

TEST(GeminiMcpBridge, ReadsTheTurnsBrowserConfiguration) {
  TempDir tmp;
  const fs::path file = tmp.path() / "browser-mcp.json";
  struct Case {
    std::string url;
    std::string auth;
    bool found;
  };
  // The match is strict: plain http, the numeric host, the path "/mcp" with no slash after it, and
  // "Bearer" with a capital. An empty token still counts as found.
  const Case cases[] = {
      {"http://127.0.0.1:5000/mcp", "Bearer abc", true},
      {"http://127.0.0.1:5000/mcp", "Bearer ", true},
      {"http://localhost:5000/mcp", "Bearer abc", false},
      {"https://127.0.0.1:5000/mcp", "Bearer abc", false},
      {"http://127.0.0.1:5000/mcp/", "Bearer abc", false},
      {"http://127.0.0.1:5000/mcp", "bearer abc", false},
  };
  for (const Case& c : cases) {
    write_config(file, c.url, c.auth);
    const auto found = read_browser_mcp_config(file.string());
    ASSERT_EQ(found.has_value(), c.found) << c.url << " " << c.auth;
    if (found) {
      EXPECT_EQ(found->url, c.url);
      // "Bearer " is 7 characters long, so "Bearer abc" leaves "abc" and "Bearer " alone leaves an
      // empty token.
      EXPECT_EQ(found->token, c.auth.substr(7));
    }
  }
  EXPECT_FALSE(read_browser_mcp_config(std::nullopt));
  EXPECT_FALSE(read_browser_mcp_config((tmp.path() / "missing.json").string()));
}

TEST(GeminiMcpMode, ServesStandardInputUntilItEnds) {
  TempDir tmp;
  Env env = clean_env(tmp.path());
  // Of the five lines only two call for an answer. The blank line, the broken one and the
  // notification must be passed over without ending the loop, and the last request must be served
  // although no newline follows it.
  const std::string input = std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})") + "\n   \nnot json\n" +
                            R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" +
                            R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  const ChildResult own = run_tamlix({"--brain-adapter", "agy-mcp", "extra"}, env, input);
  EXPECT_EQ(own.status, 0);
  std::vector<Json> answers;
  // Takes only text that ends in a newline, so an answer printed without one would be missing from
  // the count.
  for (std::size_t start = 0, feed; (feed = own.out.find('\n', start)) != std::string::npos; start = feed + 1)
    answers.push_back(Json::parse(own.out.substr(start, feed - start)));
  ASSERT_EQ(answers.size(), 2U) << own.out;
  // Compared as a set because the order of the two answers is not promised.
  std::set<int> ids = {answers[0]["id"].get<int>(), answers[1]["id"].get<int>()};
  EXPECT_EQ(ids, (std::set<int>{1, 2}));

  LoopbackServer server(LoopbackServer::json_reply(R"({"jsonrpc":"2.0","id":7,"result":{"content":[]}})"));
  write_config(tmp.path() / "gate.json", server.url("/mcp"), "Bearer tok");
  // Set only now, so that the first run had no server and this one must forward.
  env["TAMLIX_AGY_BROWSER"] = (tmp.path() / "gate.json").string();
  const ChildResult forwarded =
      run_tamlix({"--brain-adapter", "agy-mcp"}, env, R"({"jsonrpc":"2.0","id":7,"method":"tools/call"})" "\n");
  EXPECT_EQ(forwarded.status, 0);
  EXPECT_EQ(forwarded.out, R"({"jsonrpc":"2.0","id":7,"result":{"content":[]}})" "\n");
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_TRUE(server.requests()[0].find("Authorization: Bearer tok\r\n") != std::string::npos);
}
