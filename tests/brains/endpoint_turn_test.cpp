// Endpoint turns: the real program in its adapter mode against loopback
// chat-completions servers through /usr/bin/curl, and the tool calls'
// permissions, gate and browser requests.
#include "brains/endpoint_turn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "brains/endpoint_tools.hpp"
#include "brains/stream_lines.hpp"
#include "core/json_writer.hpp"
#include "shell/child.hpp"
#include "support/streaming_server.hpp"
#include "support/test_support.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using test::LoopbackServer;
using test::StreamingServer;
using test::TempDir;

// Answers the k-th request with the k-th reply, and the last one from then on.
class ScriptedServer {
 public:
  // Needs at least one reply: with none, size() - 1 would wrap round and the index would run past
  // the end.
  explicit ScriptedServer(std::vector<std::string> replies)
      : replies_(std::move(replies)), server_(LoopbackServer::Answer([this](int conn) {
          // The count goes up with each connection, and min holds the index at the last reply.
          // With two replies, requests 0, 1 and 2 get replies 0, 1 and 1.
          const std::string& reply = replies_[std::min(count_++, replies_.size() - 1)];
          ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
        })) {}
  std::string url(const std::string& path) const { return server_.url(path); }
  std::vector<std::string> requests() { return server_.requests(); }
  // The JSON body of request k.
  core::json::Json body(std::size_t k) {
    const auto all = requests();
    // A request that never came reads as null, so the checks on it fail without reading past the
    // end.
    if (k >= all.size()) return core::json::Json();
    const std::string& r = all[k];
    // The body starts four characters after the start of the blank line that ends the headers.
    return core::json::Json::parse(r.substr(r.find("\r\n\r\n") + 4));
  }

 private:
  std::vector<std::string> replies_;
  std::atomic<std::size_t> count_{0};
  LoopbackServer server_;  // last: stops before the members it uses
};

// Makes a complete streamed answer: the response head, one data line for each payload, and the
// [DONE] marker that ends a chat-completions stream.
std::string events(const std::vector<std::string>& payloads) {
  std::string out = StreamingServer::event_head();
  for (const auto& p : payloads) out += "data: " + p + "\n\n";
  return out + "data: [DONE]\n\n";
}

std::string text_payload(const std::string& text) {
  return core::json::Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump();
}

// The arguments travel as JSON text inside the JSON, as the chat-completions format wants. An
// empty id leaves the field out, which makes the adapter number the call itself.
std::string call_payload(int index, const std::string& name, const core::json::Json& args, const std::string& id = "") {
  core::json::Json call = {{"index", index}, {"function", {{"name", name}, {"arguments", args.dump()}}}};
  if (!id.empty()) call["id"] = id;
  return core::json::Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {call}}}}}}}}.dump();
}

// Keeps only the text pieces, in order, so a test can compare what was said without the tool
// lines.
std::vector<std::string> deltas(const std::vector<core::json::Json>& lines) {
  std::vector<std::string> out;
  for (const core::json::Json& l : lines)
    if (l["type"] == "stream_event") out.push_back(l["event"]["delta"]["text"]);
  return out;
}

// Runs the real program for one turn. Its folders all lie under tmp, which is declared first
// because the other members are built from it.
class EndpointTurn : public testing::Test {
 protected:
  TempDir tmp;
  fs::path hq = tmp / "hq";
  fs::path run = tmp / "run-1";
  fs::path data = tmp / "data" / "tamlix";
  fs::path grants = tmp / "grants.json";
  test::Env env = test::clean_env(tmp.path());

  void SetUp() override {
    fs::create_directories(hq);
    fs::create_directories(run);
    fs::create_directories(data);
    // Reading is allowed from the start, so the file tools in these tests need no gate to ask.
    test::write_file(grants, R"({"permissions":{"allow":["Read"]}})");
  }

  test::ChildResult turn(const std::string& base, const std::string& model = "m1", const std::string& system = "") {
    std::vector<std::string> args = {"--brain-adapter", "openai", "--cwd", hq.string(), "--model", model,
                                     "--base", base, "--config", data.string(), "--run", run.string(),
                                     "--tools", "1", "--grants", grants.string()};
    // The option is passed only when there is a text, so the default is a turn with no --system at
    // all.
    if (!system.empty()) {
      test::write_file(tmp / "system.md", system);
      args.insert(args.end(), {"--system", (tmp / "system.md").string()});
    }
    return test::run_tamlix(args, env, "what do my notes say?");
  }
};

// An unencrypted address on another host, an empty model and an empty address all end in the same
// message. The check after the loop shows that the running server was never contacted.
TEST_F(EndpointTurn, NoUsableAddressOrModelEndsBeforeAnyRequest) {
  ScriptedServer server({events({text_payload("never")})});
  for (const auto& [base, model] : std::vector<std::pair<std::string, std::string>>{
           {"http://example.com/v1", "m1"}, {server.url("/v1"), ""}, {"", "m1"}}) {
    const auto run_result = turn(base, model);
    EXPECT_EQ(run_result.status, 1) << base;
    const auto lines = test::lines_of(run_result.out);
    ASSERT_EQ(lines.size(), 2u) << run_result.out;
    EXPECT_EQ(lines[0]["subtype"], "init");
    EXPECT_EQ(lines[1]["result"], "no model or address set for this brain; choose one in Settings → Dovrin");
  }
  EXPECT_TRUE(server.requests().empty());
}

// Follows a turn of two rounds. The first reply asks for two tools, the adapter runs them, and the
// second request must carry the calls and their results back before the model gives its answer.
TEST_F(EndpointTurn, AToolCallIsRunAndItsResultSentBackUntilTheModelAnswers) {
  test::write_file(hq / "notes.txt", "buy oat milk\n");
  ScriptedServer server({events({text_payload("Let me look."), call_payload(0, "read_file", {{"path", "notes.txt"}}),
                                 call_payload(1, "list_dir", core::json::Json::object())}),
                         events({text_payload("They say: buy oat milk.")})});
  // The key is looked up under the address without its trailing slash.
  test::write_file(data / "brain-keys.json", core::json::Json{{server.url("/v1"), "sk-local-1"}}.dump());
  const auto result = turn(server.url("/v1") + "/", "m1", "You are Dovrin.");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const auto lines = test::lines_of(result.out);
  EXPECT_TRUE(std::string(lines[0]["session_id"]).starts_with("openai-"));
  // The blank line between the rounds is sent as a piece of its own, so the pieces joined together
  // equal the final result.
  EXPECT_EQ(deltas(lines), (std::vector<std::string>{"Let me look.", "\n\n", "They say: buy oat milk."}));
  std::vector<core::json::Json> uses, results;
  for (const core::json::Json& l : lines) {
    if (l["type"] != "assistant" && l["type"] != "user") continue;
    (l["type"] == "assistant" ? uses : results).push_back(l["message"]["content"][0]);
  }
  ASSERT_EQ(uses.size(), 2u) << result.out;
  EXPECT_EQ(uses[0]["name"], "Read");
  // Compared with the canonical path, because the temporary folder may itself lie behind a
  // symbolic link.
  EXPECT_EQ(uses[0]["input"]["file_path"], fs::canonical(hq / "notes.txt").string());
  // The model gave no ids, so they are made from the round and the index: round 0 with calls 0 and
  // 1 gives call_0_0 and call_0_1.
  EXPECT_EQ(uses[0]["id"], "call_0_0");
  EXPECT_EQ(uses[1]["id"], "call_0_1");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_NE(std::string(results[0]["content"]).find("buy oat milk"), std::string::npos) << results[0];
  EXPECT_EQ(lines.back()["result"], "Let me look.\n\nThey say: buy oat milk.");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("POST /v1/chat/completions HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("Authorization: Bearer sk-local-1\r\n"), std::string::npos);
  const core::json::Json first = server.body(0);
  EXPECT_EQ(first["model"], "m1");
  EXPECT_EQ(first["messages"][0]["role"], "system");
  EXPECT_TRUE(std::string(first["messages"][0]["content"]).starts_with("You are Dovrin."));
  EXPECT_EQ(first["messages"][1]["content"], "what do my notes say?");
  EXPECT_EQ(first["tools"].size(), 6u);  // no browser server on this turn
  const core::json::Json second = server.body(1);
  // Message 0 is the system text and 1 the question, so the assistant's own turn is 2 and the two
  // tool results are 3 and 4. The results must bear the ids of the calls they answer.
  const core::json::Json& assistant = second["messages"][2];
  EXPECT_EQ(assistant["content"], "Let me look.");
  EXPECT_EQ(assistant["tool_calls"][1]["function"]["arguments"], "{}");
  EXPECT_EQ(second["messages"][3]["tool_call_id"], "call_0_0");
  EXPECT_NE(std::string(second["messages"][3]["content"]).find("buy oat milk"), std::string::npos);
  EXPECT_EQ(second["messages"][4]["tool_call_id"], "call_0_1");
  // Nothing of the request is left behind in the run folder.
  EXPECT_TRUE(fs::is_empty(run));
}

// A 400 reply saying that tools aren't supported, in the first round, is not a failure: the same
// question is asked again without tools, and the user is told so.
TEST_F(EndpointTurn, AModelWithoutToolCallingFallsBackToTalking) {
  const std::string no_tools =
      LoopbackServer::json_reply(R"({"error":{"message":"registry.ollama.ai/library/gemma does not support tools"}})", 400);
  ScriptedServer server({no_tools, events({text_payload("Hello.")})});
  const auto result = turn(server.url("/v1"), "gemma", "Be brief.");
  ASSERT_EQ(result.status, 0) << result.out;
  const auto lines = test::lines_of(result.out);
  EXPECT_EQ(lines[1], core::json::Json({{"type", "system"}, {"subtype", "status"}, {"status", "gemma has no tool calling; talking only"}}));
  const auto said = deltas(lines);
  ASSERT_EQ(said.size(), 2u);
  // The note to the user is sent as ordinary text ahead of the answer, besides the status line.
  EXPECT_TRUE(said[0].starts_with("(gemma can't use tools")) << said[0];
  EXPECT_EQ(said[1], "Hello.");
  const core::json::Json second = server.body(1);
  // The second request leaves the tools out altogether, and its system text is exactly what the
  // caller gave.
  EXPECT_FALSE(second.contains("tools"));
  EXPECT_EQ(second["messages"][0]["content"], "Be brief.");

  // The same words from a later round, or with another status, end the turn.
  ScriptedServer later({events({call_payload(0, "list_dir", core::json::Json::object())}), no_tools});
  const auto ended = turn(later.url("/v1"), "gemma");
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(test::lines_of(ended.out).back()["result"],
            later.url("/v1") + " said: registry.ollama.ai/library/gemma does not support tools");
}

TEST_F(EndpointTurn, FailuresEndWithOneErrorLine) {
  std::uint16_t closed_port = 0;
  // Listening and closing at once gives a port that was free a moment ago and where nothing
  // answers now, which makes curl fail with its code 7, unable to connect.
  const int fd = test::listen_loopback(closed_port);
  ::close(fd);
  const std::string closed = fmt::format("http://127.0.0.1:{}/v1", closed_port);
  // The wording of the fallback case, but with status 404: it has to end the turn and not bring on
  // a second try without tools.
  ScriptedServer not_found({LoopbackServer::json_reply(R"({"error":{"message":"model does not support tools"}})", 404)});
  // The body is not JSON, so the message quotes the status and the raw text where the other
  // replies give the server's own sentence.
  ScriptedServer broken({"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 9\r\n\r\nupstream!"});
  ScriptedServer denied({LoopbackServer::json_reply(R"({"error":{"message":"invalid api key"}})", 401)});
  struct Case {
    std::string base;
    std::string starts;
    bool has_status;  // only a refused key or a limit carries one
  };
  const Case cases[] = {
      {closed, "couldn't reach " + closed + ": curl: (7)", false},
      {not_found.url("/v1"), not_found.url("/v1") + " said: model does not support tools", false},
      {broken.url("/v1"), broken.url("/v1") + " answered 502: upstream!", false},
      {denied.url("/v1"), denied.url("/v1") + " said: invalid api key", true},
  };
  for (const Case& c : cases) {
    const auto result = turn(c.base);
    EXPECT_EQ(result.status, 1) << c.base;
    const auto lines = test::lines_of(result.out);
    ASSERT_GE(lines.size(), 2u);
    const core::json::Json& last = lines.back();
    EXPECT_EQ(last["is_error"], true);
    // Only the start is compared, because what curl adds after its code may differ between
    // systems.
    EXPECT_TRUE(std::string(last["result"]).starts_with(c.starts)) << last;
    EXPECT_EQ(last.contains("api_error_status"), c.has_status) << last;
  }
}

TEST_F(EndpointTurn, AModelThatNeverStopsAskingIsStoppedAfterThirtyRounds) {
  // A single reply is repeated for every request, so the model asks for the same listing without
  // end.
  ScriptedServer server({events({call_payload(0, "list_dir", core::json::Json::object())})});
  const auto result = turn(server.url("/v1"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(test::lines_of(result.out).back()["result"], "stopped after 30 rounds of tool calls without an answer");
  EXPECT_EQ(server.requests().size(), 30u);
  // Rounds count from 0, so the thirtieth request is body 29, and the newest result in it comes
  // from round 28. No further request carries the answer to the last call.
  EXPECT_EQ(server.body(29)["messages"].back()["tool_call_id"], "call_28_0");
}

// One call carried out in this process, with its two lines and tool message.
struct CallRun {
  std::vector<core::json::Json> lines;
  core::json::Json message;
};

// Carries out single tool calls in this process, without a model or a child program. Tests change
// the tools member between calls, and what the owner has approved stays in it from one call to the
// next.
class EndpointToolCalls : public testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path work = home / "hq";
  EndpointTools tools;

  void SetUp() override {
    // A .git folder is needed for the check that writing into it is asked about.
    fs::create_directories(work / ".git");
    fs::create_directories(tmp / "data");
    test::write_file(work / "a.txt", "alpha\n");
    // Starts with no grants file, so nothing is allowed until a test calls grant.
    tools.access = tool_access_new(work, {}, std::nullopt, home);
    tools.request_folder = tmp.path();
    tools.secrets = {tmp / "data", home};
    tools.pid = 7;
  }

  // Builds the access anew from the grants file, so approvals given earlier in the test are gone
  // afterwards.
  void grant(const core::json::Json& permissions) {
    test::write_file(tmp / "grants.json", core::json::Json{{"permissions", permissions}}.dump());
    tools.access = tool_access_new(work, {}, tmp / "grants.json", home);
  }

  // Round and position stand for the call's place in a turn and end up in the gate request's id.
  // The writer collects its lines in memory, and the two expected are the tool use and its result.
  CallRun call(const std::string& name, const core::json::Json& args, int round = 0, int position = 0) {
    StreamJsonEmitter writer = stream_json_emitter_new("openai-7", StreamSink::memory);
    core::json::Json messages = core::json::Json::array();
    // Has the shape of an entry in an assistant message's tool_calls, with the arguments as text.
    const core::json::Json entry = {{"id", "c1"}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args.dump()}}}};
    run_endpoint_tool_call(tools, writer, entry, round, position, messages);
    CallRun out{test::lines_of(stream_json_take_output(std::move(writer))), messages.back()};
    EXPECT_EQ(out.lines.size(), 2u);
    return out;
  }
  std::string answer(const std::string& name, const core::json::Json& args) { return call(name, args).message["content"]; }
};

// The same words answer a refusal on the card and a call for which there is no gate to ask.
const std::string kNotAllowed =
    "error: The owner did not allow this on the permission card in Tamlix, so it was not done. Do not try it "
    "another way; tell him plainly what you did not do.";

TEST_F(EndpointToolCalls, StandingPermissionsDenyRulesAndNoGate) {
  // Nothing allowed and no gate to ask: refused at once.
  EXPECT_EQ(answer("read_file", {{"path", "a.txt"}}), kNotAllowed);
  grant({{"allow", {"Read", "Write"}},
         {"deny", {"Read(~/secrets/**)", "Edit(/" + (work / "locked").string() + ")", "Read(**/.env)"}}});
  EXPECT_NE(answer("read_file", {{"path", "a.txt"}}).find("alpha"), std::string::npos);
  test::write_file(work / ".env", "E=1\n");
  EXPECT_EQ(answer("read_file", {{"path", ".env"}}).find("off limits"), std::string::npos)
      << "a pattern rule is ignored";
  fs::create_directories(home / "secrets");
  test::write_file(home / "secrets" / "k.txt", "s");
  // The error names the resolved path, not the "~" form that the call used.
  const std::string secrets = fs::canonical(home / "secrets").string();
  EXPECT_EQ(answer("read_file", {{"path", "~/secrets/k.txt"}}), "error: " + secrets + "/k.txt is off limits (denied in her settings)");
  // The rule denies Read, yet it stops writing as well. The file doesn't exist yet, so the rule
  // must also hold for a path that is only about to be created.
  EXPECT_EQ(answer("write_file", {{"path", "~/secrets/new.txt"}, {"content", "x"}}),
            "error: " + secrets + "/new.txt is off limits (denied in her settings)");
  // The "//" form names an absolute path; an Edit rule leaves reading alone.
  fs::create_directories(work / "locked");
  test::write_file(work / "locked" / "b.txt", "beta");
  EXPECT_NE(answer("read_file", {{"path", "locked/b.txt"}}).find("beta"), std::string::npos);
  EXPECT_TRUE(answer("write_file", {{"path", "locked/b.txt"}, {"content", "x"}}).ends_with("is off limits (denied in her settings)"));
  // Writing into .git is asked about even with Write allowed.
  EXPECT_EQ(answer("write_file", {{"path", ".git/config"}, {"content", "x"}}), kNotAllowed);
  // The answer to an unknown tool lists the real ones, which lets the model choose again.
  EXPECT_EQ(answer("delete_file", {{"path", "a.txt"}}),
            "error: there is no tool delete_file; the tools are read_file, list_dir, find_files, search_files, "
            "write_file, edit_file");
}

// An approval is kept with the file it was given for, and one for writing also covers reading, but
// not the other way round. The number of requests at the gate shows when the owner was really
// asked.
TEST_F(EndpointToolCalls, TheOwnersAnswersOnTheGateAreRemembered) {
  const std::string allow = LoopbackServer::json_reply(
      core::json::Json{{"result", {{"content", {{{"type", "text"}, {"text", R"({"behavior":"allow"})"}}}}}}}.dump());
  const std::string deny = LoopbackServer::json_reply(
      core::json::Json{{"result", {{"content", {{{"type", "text"}, {"text", R"({"behavior":"deny"})"}}}}}}}.dump());
  // One reply for each question expected: the edit is allowed and the later write is denied. Reads
  // that are already covered must not use up a reply.
  ScriptedServer gate({allow, deny});
  tools.gate = GateServer{gate.url("/gate"), "Bearer gate-tok"};

  // An allowed edit covers a later read of the same file.
  const auto edited = call("edit_file", {{"path", "a.txt"}, {"old_text", "alpha"}, {"new_text", "gamma"}}, 2, 3);
  EXPECT_EQ(edited.lines[1]["message"]["content"][0]["is_error"], false) << edited.message;
  EXPECT_EQ(test::read_all(work / "a.txt"), "gamma\n");
  EXPECT_NE(answer("read_file", {{"path", "a.txt"}}).find("gamma"), std::string::npos);
  // Still one request, so the read just before was settled by the approval of the edit.
  ASSERT_EQ(gate.requests().size(), 1u);
  const std::string asked = gate.requests()[0];
  EXPECT_NE(asked.find("Authorization: Bearer gate-tok\r\n"), std::string::npos);
  const core::json::Json body = gate.body(0);
  // Round 2 and position 3 give the id 203, which appears again in local-203 and in the name of
  // the temporary body file.
  EXPECT_EQ(body["id"], 203);
  EXPECT_EQ(body["params"]["name"], "ask");
  EXPECT_EQ(body["params"]["arguments"]["tool_name"], "Edit");
  EXPECT_EQ(body["params"]["arguments"]["tool_use_id"], "local-203");
  // The request body went through a file named after the pid 7 and the id; it must be gone once
  // the call is over.
  EXPECT_FALSE(fs::exists(tmp / "gate-body-7-203.json"));

  // A read approval does not cover writing: the owner is asked again and says no.
  test::write_file(work / "c.txt", "charlie");
  grant({});
  tools.gate = GateServer{gate.url("/gate"), "Bearer gate-tok"};
  // Enters an approval by hand. With false as its first value it lets the file be read, while
  // writing still goes to the gate.
  tools.access.approvals.push_back({false, fs::canonical(work / "c.txt")});
  EXPECT_NE(answer("read_file", {{"path", "c.txt"}}).find("charlie"), std::string::npos);
  EXPECT_EQ(answer("write_file", {{"path", "c.txt"}, {"content", "x"}}), kNotAllowed);
  EXPECT_EQ(gate.requests().size(), 2u);
}

TEST_F(EndpointToolCalls, BrowserToolsGoToTheTurnsServer) {
  // No browser server is set at first, so the call is refused without any request.
  EXPECT_EQ(answer("mcp__tamlix_browser__list_tabs", core::json::Json::object()), "error: Browser tools are unavailable on this turn");

  // The first reply arrives with status 200 but has isError set, so it must count as a failed
  // tool. The third is a refused token, which the model sees as a server it can't reach.
  ScriptedServer server({LoopbackServer::json_reply(R"({"jsonrpc":"2.0","id":1,"result":{"content":[],"isError":true}})"),
                         LoopbackServer::json_reply(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"2 tabs"}]}})"),
                         LoopbackServer::json_reply("{}", 401)});
  tools.browser = BrowserMcpServer{server.url("/mcp"), "tok-9"};
  const auto failed = call("mcp__tamlix_browser__list_tabs", core::json::Json::object());
  EXPECT_EQ(failed.lines[0]["message"]["content"][0]["name"], "mcp__tamlix_browser__list_tabs");
  EXPECT_EQ(failed.message["content"], R"(error: {"content":[],"isError":true})");
  EXPECT_EQ(answer("mcp__tamlix_browser__list_tabs", core::json::Json::object()), R"({"content":[{"type":"text","text":"2 tabs"}]})");
  EXPECT_EQ(answer("mcp__tamlix_browser__list_tabs", core::json::Json::object()),
            "error: Tamlix browser tools could not be reached; keep the work in Tamlix and report the connection "
            "failure.");
  const core::json::Json body = server.body(0);
  // The server gets the short name list_tabs; the mcp__tamlix_browser__ prefix is only for the
  // model.
  EXPECT_EQ(body["params"], core::json::Json({{"name", "list_tabs"}, {"arguments", core::json::Json::object()}}));
  EXPECT_NE(server.requests()[0].find("Authorization: Bearer tok-9\r\n"), std::string::npos);
}

TEST(EndpointToolResult, LongResultsAreCutAtACharacterStart) {
  std::string text(59999, 'a');
  text += "é";  // bytes 59999 and 60000: a cut at 60000 would split it
  text += std::string(10000, 'b');
  const std::string cut = cut_tool_result(text);
  // The cut steps back to byte 59999, where the two-byte character begins. The half that would
  // still fit is dropped whole, so the text stays valid UTF-8.
  EXPECT_EQ(cut, std::string(59999, 'a') + "\n… (cut here; ask for less)");
  EXPECT_EQ(cut_tool_result("short"), "short");
}

// Only an address on this machine with a usable Authorization header makes a gate. In every other
// case, a missing file included, the turn has no gate at all.
TEST(EndpointGate, OnlyALoopbackGateWithItsHeaderCounts) {
  TempDir tmp;
  // Each call overwrites the same file, so an entry is read on its own with nothing left from the
  // one before.
  const auto gate_of = [&](const core::json::Json& entry) {
    test::write_file(tmp / "mcp.json", core::json::Json{{"mcpServers", {{"tamlix_gate", entry}}}}.dump());
    return read_gate_config(tmp / "mcp.json");
  };
  const auto ok = gate_of({{"url", "http://127.0.0.1:4000/gate"}, {"headers", {{"Authorization", "Bearer g"}}}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->url, "http://127.0.0.1:4000/gate");
  EXPECT_EQ(ok->authorization, "Bearer g");
  EXPECT_FALSE(gate_of({{"url", "http://10.0.0.2:4000/gate"}, {"headers", {{"Authorization", "Bearer g"}}}}));
  EXPECT_FALSE(gate_of({{"url", "http://127.0.0.1:4000/gate"}}));
  // A line break in the value would start a second header line in the request, so the whole entry
  // is refused.
  EXPECT_FALSE(gate_of({{"url", "http://127.0.0.1:4000/gate"}, {"headers", {{"Authorization", "Bearer g\nX: y"}}}}));
  EXPECT_FALSE(read_gate_config(tmp / "missing.json"));
}

}  // namespace
}  // namespace tamlix::brains
