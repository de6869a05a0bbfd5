// The hook protocol's pieces: the wording of tool calls as outward actions,
// the question to the running program's guard, and the text utilities.
#include "guards/guard.hpp"

#include <gtest/gtest.h>

#include <variant>

#include <fmt/format.h>

#include "guards/gate_server.hpp"
#include "guards/secret_detect.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

void write_gate(const fs::path& run, const std::string& url, const std::string& auth) {
  write_file(run / "browser-mcp.json",
             Json{{"mcpServers", {{"tamlix_gate", {{"url", url}, {"headers", {{"Authorization", auth}}}}}}}}.dump());
}

const OutwardAction some_send{"command", "run a command that sends (curl sends data)", "h", "curl -d x https://h", ""};

}  // namespace

TEST(DescribeToolCall, WordsEachKindOfCall) {
  const ScopeMap no_accounts;
  struct Case {
    Json call;
    std::string outcome;  // "allow", "deny: <reason>" or the action as kind|action|target|payload|why
  };
  const std::string key_url = "https://api.example.com:8443/v1?api_key=abcdefgh12";
  const Case cases[] = {
      {{{"tool_name", "Bash"}, {"tool_input", {{"command", "curl -d @f https://example.com/in"}, {"description", "up"}}}},
       "command|run a command that sends (curl sends data)|example.com|curl -d @f https://example.com/in|up"},
      {{{"tool_name", "Bash"}, {"tool_input", {{"command", "curl -d @f https://example.com/in"}}}},
       "command|run a command that sends (curl sends data)|example.com|curl -d @f https://example.com/in|"},
      {{{"tool_name", "Bash"}, {"tool_input", {{"description", "no command"}}}}, "allow"},
      {{{"tool_name", "Bash"}, {"tool_input", {{"command", 7}}}}, "allow"},
      {{{"tool_name", "bash"}, {"tool_input", {{"command", "curl -d @f https://example.com/in"}}}}, "allow"},
      {{{"tool_name", "WebFetch"}, {"tool_input", {{"url", "https://example.com/docs"}}}}, "allow"},
      {{{"tool_name", "WebFetch"}, {"tool_input", {{"url", key_url}, {"prompt", "read\n  the  page"}}}},
       "fetch|fetch a web address that carries a key (api_key=)|api.example.com:8443|" + key_url + "|read the page"},
      {{{"tool_name", "WebSearch"}, {"tool_input", {{"query", "AKIAABCDEFGHIJKLMNOP leak"}}}},
       "search|search the web that carries what looks like an AWS key|web search|AKIAABCDEFGHIJKLMNOP leak|"},
      {{{"tool_name", "mcp__gmail__send_email"}, {"tool_input", {{"to", "a@b.example"}}}},
       R"(connector|Gmail: send email|Gmail|{"to":"a@b.example"}|)"},
      {{{"tool_name", "mcp__viviro_ai_Slack__post_message"}}, "connector|slack: post message|slack|null|"},
      {{{"tool_name", "mcp__gmail__search_threads"}, {"tool_input", {{"q", "x"}}}}, "allow"},
      {{{"tool_name", "mcp__tamlix_browser__send_text"}, {"tool_input", {{"text", "x"}}}}, "allow"},
      {{{"tool_name", "Write"}, {"tool_input", {{"file_path", "/tmp/x"}}}}, "allow"},
  };
  for (const Case& c : cases) {
    const ToolCallJudgement j = describe_tool_call(c.call, no_accounts);
    std::string got;
    if (std::holds_alternative<AllowCall>(j)) got = "allow";
    else if (const auto* d = std::get_if<DenyCall>(&j)) got = "deny: " + d->reason;
    else {
      const auto& a = std::get<OutwardAction>(j);
      got = fmt::format("{}|{}|{}|{}|{}", a.kind, a.action, a.target, a.payload, a.why);
    }
    EXPECT_EQ(got, c.outcome) << c.call.dump();
  }
  // A connector payload is one clipped line.
  const Json big = {{"tool_name", "mcp__drive__upload_file"}, {"tool_input", {{"data", std::string(4000, 'x')}}}};
  const ToolCallJudgement judged = describe_tool_call(big, no_accounts);
  const auto& a = std::get<OutwardAction>(judged);
  EXPECT_EQ(a.payload, clip_one_line(big["tool_input"].dump(), 3000));
  EXPECT_TRUE(a.payload.ends_with("…"));
}

TEST(DescribeToolCall, TheOwnersConnectorSwitches) {
  const Json send = {{"tool_name", "mcp__calendar__create_event"}, {"tool_input", Json::object()}};
  const Json read = {{"tool_name", "mcp__calendar__list_events"}, {"tool_input", Json::object()}};
  const Json other = {{"tool_name", "mcp__notion_pages__update_page"}, {"tool_input", Json::object()}};
  ScopeMap accounts{{"calendar", Scope{false, false, 0}}, {"notion_pages", Scope{true, false, 0}}};
  EXPECT_EQ(std::get<DenyCall>(describe_tool_call(read, accounts)).reason,
            "He turned off Dovrin's use of Google Calendar in Settings → Permissions. Nothing was done; tell him.");
  EXPECT_EQ(std::get<DenyCall>(describe_tool_call(other, accounts)).reason,
            "He turned off sending with notion pages in Settings → Permissions (reading is still on). Nothing was "
            "sent; tell him.");
  accounts["calendar"] = Scope{true, true, 0};
  EXPECT_TRUE(std::holds_alternative<OutwardAction>(describe_tool_call(send, accounts)));
}

TEST(AskGateServer, ReadsTheAddressOfTheRun) {
  TempDir tmp;
  GateServer server(GateServer::json_reply(R"({"verdict":"allow","reason":"fine","by":"rule"})"));
  const fs::path run = tmp / "runs/r1";
  struct Case {
    std::string url;
    std::string auth;
    std::string request_line;  // "" when no request may be made
  };
  const std::string port = std::to_string(server.port());
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/gate?turn=12", "Bearer t1", "POST /guard?turn=12 HTTP/1.1"},
      {"http://127.0.0.1:+" + port + "/gate?turn=12x", "Bearer t1", "POST /guard?turn=0 HTTP/1.1"},
      {"http://127.0.0.1:" + port, "Bearer ", "POST /guard?turn=0 HTTP/1.1"},
      {"http://127.0.0.1:" + port + "/g?turn=5&turn=6", "Bearer t1", "POST /guard?turn=0 HTTP/1.1"},
      {"http://localhost:" + port + "/gate?turn=1", "Bearer t1", ""},
      {"http://127.0.0.1:99999/gate?turn=1", "Bearer t1", ""},
      {"http://127.0.0.1:" + port + "/gate?turn=1", "bearer t1", ""},
      {"http://127.0.0.1:" + port + "/gate?turn=1", "Bearer", ""},
  };
  std::size_t made = 0;
  for (const Case& c : cases) {
    write_gate(run, c.url, c.auth);
    auto answer = ask_gate_server(run, some_send);
    const auto requests = server.requests();
    if (c.request_line.empty()) {
      ASSERT_FALSE(answer) << c.url;
      EXPECT_EQ(answer.error(), "the run has no app address") << c.url;
      EXPECT_EQ(requests.size(), made) << c.url;
      continue;
    }
    ASSERT_TRUE(answer) << c.url << ": " << answer.error();
    EXPECT_EQ(answer->by, "model");
    EXPECT_EQ(answer->reason, "fine");
    ASSERT_EQ(requests.size(), ++made);
    EXPECT_TRUE(requests.back().starts_with(c.request_line + "\r\n")) << requests.back();
  }
  // The body: five texts in their order, and the bearer token as given.
  write_gate(run, "http://127.0.0.1:" + port + "/gate?turn=3", "Bearer secret-token");
  ASSERT_TRUE(ask_gate_server(run, OutwardAction{"fetch", "a \"b\"", "h:1", "p\n", "w"}));
  const std::string request = server.requests().back();
  const std::string body = R"({"kind":"fetch","action":"a \"b\"","target":"h:1","payload":"p\n","why":"w"})";
  EXPECT_EQ(request, fmt::format("POST /guard?turn=3 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                                 "secret-token\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: "
                                 "close\r\n\r\n{}",
                                 body.size(), body));
}

TEST(AskGateServer, RepliesThatGiveNoVerdict) {
  TempDir tmp;
  const fs::path run = tmp / "runs/r1";
  struct Case {
    std::string reply;
    std::string outcome;  // the verdict word, or the error
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\ncontent-length: 17\r\n\r\n{\"verdict\":\"ask\"}", "ask"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 999\r\nCONTENT-LENGTH : +17\r\n\r\n{\"verdict\":\"ask\"}", "ask"},
      {"HTTP/1.1 200 OK\r\n\r\n{\"verdict\":\"allow\"}", "[json.exception"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "no verdict"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"verdict\":\"allow\"}", "Broken pipe"},
      {"HTTP/1.1 500 Internal Server Error  \r\n\r\n", "the app said HTTP/1.1 500 Internal Server Error"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 19\r\n\r\n{\"verdict\":\"allow\"}", "the app said HTTP/1.0 200 OK"},
      {"", "the app said"},
  };
  for (const Case& c : cases) {
    GateServer server(c.reply);
    write_run_config(server, run);
    auto answer = ask_gate_server(run, some_send);
    const std::string got = answer ? (answer->verdict == Verdict::ask ? "ask" : "other") : answer.error();
    if (c.outcome.starts_with("[")) {
      EXPECT_FALSE(answer) << c.reply;
    } else {
      EXPECT_TRUE(got.starts_with(c.outcome)) << c.reply << " gave " << got;
    }
  }
  // Nobody listening: the program is not running.
  std::uint16_t port = 0;
  const int fd = listen_loopback(port);
  ::close(fd);
  write_gate(run, fmt::format("http://127.0.0.1:{}/gate?turn=1", port), "Bearer t");
  auto answer = ask_gate_server(run, some_send);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("the app is not running (")) << answer.error();
}

TEST(HookText, Utilities) {
  EXPECT_EQ(clip_one_line("  a  \n\tb \u3000 c ", 10), "a b c");
  EXPECT_EQ(clip_one_line("a  \n b c", 3), "a b…");
  EXPECT_EQ(clip_one_line("ééé", 2), "éé…");
  EXPECT_EQ(clip_one_line("abc", 3), "abc");
  EXPECT_EQ(clip_one_line("", 3), "");
  EXPECT_EQ(first_url_host({"curl", "\"'https://h.example:8080/p?q'\""}), "h.example:8080");
  EXPECT_EQ(first_url_host({"ftp://x/", "http://y#z"}), "y");
  EXPECT_EQ(first_url_host({"HTTPS://x/"}), "");
  EXPECT_EQ(first_url_host({"https://"}), "");
  EXPECT_EQ(percent_decode_lossy("a%20b+c%2"), "a b+c%2");
  EXPECT_EQ(percent_decode_lossy("%e2%82%ac%zz%"), "€%zz%");
  EXPECT_EQ(percent_decode_lossy("%C3"), "\xEF\xBF\xBD");
  for (const char* w : {"allow", " ALLOW\n", "Allow"}) EXPECT_EQ(parse_verdict(w), Verdict::allow) << w;
  for (const char* w : {"ask", "Ask "}) EXPECT_EQ(parse_verdict(w), Verdict::ask) << w;
  for (const char* w : {"block", "deny", "Deny "}) EXPECT_EQ(parse_verdict(w), Verdict::block) << w;
  for (const char* w : {"", "allowed", "yes", "a sk"}) EXPECT_FALSE(parse_verdict(w)) << w;
  EXPECT_EQ(pretooluse_answer("ask", "why \"this\""),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask","permissionDecisionReason":"why \"this\""}})");
}

TEST(SecretDetectors, FindSecretInText) {
  struct Case {
    std::string text;
    const char* found;  // nullptr: nothing
  };
  const std::string a20(20, 'a'), a30(30, 'b');
  const Case cases[] = {
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nabc", "a private key"},
      {"-----BEGIN PUBLIC KEY-----\nabc", nullptr},
      {"-----BEGIN CERTIFICATE----- private key", nullptr},
      {"sk-ant-" + std::string(19, 'a'), nullptr},
      {"sk-ant-" + a20, "an API key"},
      {"sk-proj-" + a20, "an API key"},
      {"sk-" + std::string(31, 'c'), nullptr},
      {"sk-" + std::string(32, 'c'), "an API key"},
      {"ghp_" + a30, "a GitHub token"},
      {"github_pat_" + a30, "a GitHub token"},
      {"gho_" + std::string(29, 'b'), nullptr},
      {"gho_" + a30, "a GitHub token"},
      {"AKIA" + std::string(16, 'Z'), "an AWS key"},
      {"AKIA" + std::string(15, 'Z') + "z", nullptr},
      {"xoxb-" + a20, "a Slack token"},
      {"xoxp-" + a20, "a Slack token"},
      {"AIza" + std::string(35, 'k'), "a Google API key"},
      {"AIza" + std::string(34, 'k'), nullptr},
      {"xsk-ant-" + a20, nullptr},
      {"9ghp_" + a30, nullptr},
      {"=sk-ant-" + a20, "an API key"},
      {"\"ghp_" + a30, "a GitHub token"},
      {"/xoxb-" + a20, "a Slack token"},
      {"-AKIA" + std::string(16, 'Z'), "an AWS key"},
      {"_AIza" + std::string(35, 'k'), "a Google API key"},
      // A short first occurrence does not hide a later full one.
      {"sk-ant-x and sk-ant-" + a20, "an API key"},
      {"plain text", nullptr},
  };
  for (const Case& c : cases) {
    auto found = find_secret_in_text(c.text);
    if (!c.found) {
      EXPECT_FALSE(found) << c.text << " gave " << found.value_or("");
    } else {
      EXPECT_EQ(found, c.found) << c.text;
    }
  }
}

TEST(SecretDetectors, UrlSecretParams) {
  std::string encoded;
  for (int i = 0; i < 60; ++i) encoded += (i % 2) ? "aB" : "3x";
  std::string words;
  for (int i = 0; i < 20; ++i) words += (i ? "-" : "") + std::string("hello");
  struct Case {
    std::string text;
    const char* found;
  };
  const Case cases[] = {
      {"https://h/x?k=sk-ant-" + std::string(20, 'a'), "what looks like an API key"},
      {"https://h/x?k=sk%2Dant%2D" + std::string(20, 'a'), "what looks like an API key"},
      {"https://h/x?q=a%0Ab", "line breaks, like the lines of a file"},
      {"https://h/x?q=a%0db", "line breaks, like the lines of a file"},
      {"https://h/x?api_key=1234567", nullptr},
      {"https://h/x?api_key=12345678", "a key (api_key=)"},
      {"https://h/x?API_KEY=12345678", "a key (api_key=)"},
      {"https://h/x?a=1;Client_Secret=abcdefgh", "a key (client_secret=)"},
      {"https://h/x?a=1#token=abcdefgh", "a key (token=)"},
      {"https://h/x?%74oken=abcdefgh", "a key (token=)"},
      {"https://h/x?token=ééééééé", nullptr},
      {"https://h/x?token=éééééééé", "a key (token=)"},
      {"https://h/x?tokens=abcdefgh", nullptr},
      {"https://h/x?q=1?key=abcdefgh", nullptr},
      {"https://h/x?key", nullptr},
      {"https://h/" + encoded, "120 characters of encoded data"},
      {"https://h/" + words, nullptr},
      {"https://" + encoded, nullptr},
      {"search " + encoded, "120 characters of encoded data"},
      {"https://example.com/some/ordinary/page?q=weather", nullptr},
  };
  for (const Case& c : cases) {
    auto found = url_secret_params(c.text);
    if (!c.found) {
      EXPECT_FALSE(found) << c.text << " gave " << found.value_or("");
    } else {
      EXPECT_EQ(found, c.found) << c.text;
    }
  }
}
