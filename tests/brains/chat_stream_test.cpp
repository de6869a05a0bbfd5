// One streamed chat-completions exchange, through the real /usr/bin/curl,
// against a loopback server that speaks server-sent events.
#include "brains/chat_stream.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "brains/curl_request.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/spawn.hpp"
#include "support/streaming_server.hpp"
#include "support/test_support.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using test::StreamingServer;
using test::TempDir;
using Pieces = std::vector<StreamingServer::Piece>;

// The text of every text-delta line the writer wrote, in order.
std::vector<std::string> deltas(std::string_view lines) {
  // A line that doesn't parse is skipped, so a half-written last line, as a file read during a
  // stream may hold, counts only once it is whole.
  std::vector<std::string> out;
  std::istringstream in{std::string(lines)};
  for (std::string line; std::getline(in, line);) {
    auto v = core::json::parse_text(line);
    if (v && v->value("type", "") == "stream_event") out.push_back((*v)["event"]["delta"]["text"].get<std::string>());
  }
  return out;
}

core::json::Json tool(const std::string& name) {
  return core::json::Json{{"type", "function"}, {"function", {{"name", name}, {"parameters", core::json::Json::object()}}}};
}

// Without with_tools the body has no "tools" member at all, so a reply that looks like a call must
// be shown as prose.
core::json::Json chat_body(bool with_tools = true) {
  core::json::Json body{{"model", "m1"}, {"stream", true}, {"messages", core::json::Json::array({core::json::Json{{"role", "user"}, {"content", "hi"}}})}};
  if (with_tools) body["tools"] = core::json::Json::array({tool("read_file"), tool("mcp__tamlix_browser__open_page")});
  return body;
}

// Takes the tool_calls array as JSON text and pastes it in unparsed, so a test can leave out
// index, id or name, or give arguments as an object.
std::string call_event(const std::string& calls) {
  return R"({"choices":[{"index":0,"delta":{"tool_calls":)" + calls + "}}]}";
}

// Each test gets its own run folder for the request body and a writer whose lines stay in memory,
// where deltas reads them from writer.buffer. That buffer keeps what earlier posts wrote, so a
// test that compares deltas after several posts must replace the writer.
class ChatStream : public testing::Test {
 protected:
  TempDir run;
  StreamJsonEmitter writer = stream_json_emitter_new("openai-1", StreamSink::memory);

  // A failure to make the request is reported here and turned into an empty StreamedReply, so the
  // caller's own checks still run. The body file must be gone by the time curl_stream_post
  // returns, whatever the server answered.
  StreamedReply post(const std::string& url, const core::json::Json& body = chat_body(),
                     const std::optional<std::string>& key = std::nullopt) {
    auto reply = curl_stream_post(writer, url, chat_request_headers(key), run / "brain-body-1.json", body);
    EXPECT_TRUE(reply) << reply.error();
    EXPECT_FALSE(fs::exists(run / "brain-body-1.json")) << "the body file outlived its request";
    return reply ? *reply : StreamedReply{};
  }
  StreamedReply post(StreamingServer& server, const core::json::Json& body = chat_body()) {
    return post(server.url("/v1/chat/completions"), body);
  }
};

// Headers reach curl through -H @- because other processes can read a program's arguments, and the
// key is in a header. A request without headers or body file gets neither option; --data-binary
// sends the file's bytes unaltered, where --data would strip newlines.
TEST(CurlRequest, HeadersGoOnStandardInputAndTheAddressLast) {
  CurlRequest get;
  get.options = {"-sS", "--max-time", "6"};
  get.url = "https://a.example/v1/models";
  EXPECT_EQ(curl_arguments(get), (std::vector<std::string>{"-sS", "--max-time", "6", "https://a.example/v1/models"}));
  CurlRequest post = get;
  post.headers = "Authorization: Bearer sk-secret\n";
  post.body_file = "/run/brain-body-7.json";
  const auto args = curl_arguments(post);
  EXPECT_EQ(args, (std::vector<std::string>{"-sS", "--max-time", "6", "-H", "@-", "--data-binary",
                                            "@/run/brain-body-7.json", "https://a.example/v1/models"}));
  for (const auto& a : args) EXPECT_EQ(a.find("sk-secret"), std::string::npos);
}

TEST_F(ChatStream, ProseIsWrittenAsItArrivesAndTheRequestIsExact) {
  // The third event has only a reasoning delta and a usage count; it must add nothing to the text
  // and write no delta, so five events give three lines.
  StreamingServer server(StreamingServer::event_head(),
                         {StreamingServer::text_event("Hel"), StreamingServer::text_event("lo "),
                          StreamingServer::data(R"({"choices":[{"delta":{"reasoning":"x"}}],"usage":{"total_tokens":3}})"),
                          StreamingServer::text_event("you"), StreamingServer::data("[DONE]")});
  const core::json::Json body = chat_body();
  auto reply = post(server.url("/v1/chat/completions"), body, "sk-live-1");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.error, std::nullopt);
  EXPECT_EQ(reply.text, "Hello you");
  EXPECT_TRUE(reply.tool_calls.empty());
  EXPECT_EQ(deltas(writer.buffer), (std::vector<std::string>{"Hel", "lo ", "you"}));
  EXPECT_EQ(writer.text, "Hello you");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& r = requests[0];
  EXPECT_TRUE(r.starts_with("POST /v1/chat/completions HTTP/1.1\r\n")) << r;
  for (const char* header : {"Content-Type: application/json\r\n", "Accept: text/event-stream\r\n",
                             "Authorization: Bearer sk-live-1\r\n"})
    EXPECT_NE(r.find(header), std::string::npos) << header;
  EXPECT_TRUE(r.ends_with("\r\n\r\n" + core::json::dump_compact(body))) << r;
  // The key never lay in a file of the run folder.
  EXPECT_TRUE(fs::is_empty(run.path()));
}

// Arguments are appended, while a later id or name replaces the earlier one: {"path": and "a.txt"}
// join into {"path":"a.txt"}, and c1 with read_file gives way to p0 with x. The fourth event has
// no index, so its two entries count as 0 and 1, and the first of them lands on the call already
// begun.
TEST_F(ChatStream, ToolCallFragmentsAreJoinedByIndex) {
  StreamingServer server(
      StreamingServer::event_head(),
      {StreamingServer::data(call_event(R"([{"index":0,"id":"c1","function":{"name":"read_file","arguments":""}}])")),
       StreamingServer::data(call_event(R"([{"index":0,"function":{"arguments":"{\"path\":"}}])")),
       StreamingServer::data(call_event(R"([{"index":0,"function":{"arguments":"\"a.txt\"}"}}])")),
       StreamingServer::data(call_event(R"([{"id":"p0","function":{"name":"x"}},{"function":{"arguments":{"b":1}}}])")),
       StreamingServer::data(call_event(R"([{"index":3,"id":"nameless","function":{"arguments":"{}"}}])")),
       StreamingServer::data("[DONE]")});
  auto reply = post(server);
  EXPECT_EQ(reply.status, 200);
  ASSERT_EQ(reply.tool_calls.size(), 1u) << "the unnamed calls 1 and 3 are dropped";
  // Call 0 got its arguments in pieces; the later event without index named it "x" by position.
  EXPECT_EQ(reply.tool_calls[0].id, "p0");
  EXPECT_EQ(reply.tool_calls[0].name, "x");
  EXPECT_EQ(reply.tool_calls[0].arguments, R"({"path":"a.txt"})");
  EXPECT_TRUE(deltas(writer.buffer).empty());
}

// Both calls come in one event, so their places in the array, 0 and 1, keep them apart. Arguments
// sent as an object come out as compact JSON text, the same form as those sent as a string.
TEST_F(ChatStream, CallsWithoutIndexAreNumberedByPosition) {
  StreamingServer server(StreamingServer::event_head(),
                         {StreamingServer::data(call_event(
                             R"([{"id":"a","function":{"name":"read_file","arguments":"{}"}},{"id":"b","function":{"name":"list_dir","arguments":{"path":"/"}}}])"))});
  auto reply = post(server);
  ASSERT_EQ(reply.tool_calls.size(), 2u);
  EXPECT_EQ(reply.tool_calls[0].id, "a");
  EXPECT_EQ(reply.tool_calls[1].name, "list_dir");
  EXPECT_EQ(reply.tool_calls[1].arguments, R"({"path":"/"})");
}

// Text that may be a call is held back until it is plain what it is. If every call in it names an
// offered tool, it becomes tool_calls and nothing is shown; otherwise the held text is released in
// one delta. For example "``" could open a code fence, so it waits until "x and more" rules that
// out and goes out as "``x and more", after which " text" is written as it comes.
TEST_F(ChatStream, CallsWrittenAsTextStayOutOfSight) {
  struct Case {
    std::vector<std::string> pieces;
    bool with_tools;
    std::vector<std::string> names;  // the calls read from the text; none: the text is shown
    std::vector<std::string> shown;  // the text deltas written
  };
  const std::string read_call = R"({"name": "read_file", "arguments": {"path": "/a"}})";
  const std::vector<Case> cases = {
      {{"  {\"name\": \"read_file\", ", "\"arguments\": {\"path\": \"/a\"}}"}, true, {"read_file"}, {}},
      {{"<tool_call>" + read_call + "</tool_call>\n<tool_call>",
        R"({"name":"mcp__tamlix_browser__open_page","parameters":"{\"url\":\"https://x\"}"}</tool_call>)"},
       true, {"read_file", "mcp__tamlix_browser__open_page"}, {}},
      {{"```json\n[" + read_call + "]\n```"}, true, {"read_file"}, {}},
      // A tool this request did not offer: the whole reply is text.
      {{"<tool_call>" + read_call + "</tool_call><tool_call>{\"name\":\"rm_rf\"}</tool_call>"}, true, {},
       {"<tool_call>" + read_call + "</tool_call><tool_call>{\"name\":\"rm_rf\"}</tool_call>"}},
      // With no tools offered (a model that cannot call them) nothing is swallowed.
      {{read_call}, false, {}, {read_call}},
      {{"{\"answer\": ", "42}"}, true, {}, {"{\"answer\": 42}"}},
      {{"``", "x and more", " text"}, true, {}, {"``x and more", " text"}},
      {{"<tool", "s are fun"}, true, {}, {"<tools are fun"}},
      {{"\n", "Sure", ", here"}, true, {}, {"\nSure", ", here"}},
  };
  for (const auto& c : cases) {
    Pieces pieces;
    for (const auto& p : c.pieces) pieces.push_back(StreamingServer::text_event(p));
    StreamingServer server(StreamingServer::event_head(), pieces);
    // Each case needs a new writer, or the buffer would still hold the deltas of the cases before.
    writer = stream_json_emitter_new("openai-1", StreamSink::memory);
    auto reply = post(server, chat_body(c.with_tools));
    std::vector<std::string> names;
    for (const auto& call : reply.tool_calls) {
      names.push_back(call.name);
      EXPECT_TRUE(call.id.starts_with("text_")) << call.id;
    }
    EXPECT_EQ(names, c.names) << c.pieces[0];
    EXPECT_EQ(deltas(writer.buffer), c.shown) << c.pieces[0];
    EXPECT_EQ(reply.text.empty(), !c.names.empty()) << c.pieces[0];
  }
}

// The number n is read from the first id rather than fixed, because other tests in the same
// process may have used some already. "text_" takes 5 characters, so the digits start there.
// Arguments that are missing or don't parse become {}, and the call itself is kept.
TEST(TextToolCalls, IdsCountUpAcrossTheProcessAndArgumentsAreCompact) {
  const std::vector<std::string> offered{"read_file"};
  auto first = tool_calls_from_text(R"({"name":"read_file","arguments":{ "path" : "/a" }})", offered);
  auto second = tool_calls_from_text(R"({"name":"read_file","arguments":"not json"} {"name":"read_file"})", offered);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(first[0].arguments, R"({"path":"/a"})");
  EXPECT_EQ(second[0].arguments, "{}");
  EXPECT_EQ(second[1].arguments, "{}");
  const int n = std::stoi(first[0].id.substr(5));
  EXPECT_EQ(second[0].id, "text_" + std::to_string(n + 1));
  EXPECT_EQ(second[1].id, "text_" + std::to_string(n + 2));
  // A valid call doesn't survive what surrounds it: with a 7 after it, the first one here is
  // thrown away too. An unclosed brace, leading prose and a name that is a number also give no
  // calls.
  for (const char* none : {"", "[]", "{\"name\":\"read_file\"} 7", "{\"name\":\"read_file\"", "text {}", "[{\"name\":1}]"})
    EXPECT_TRUE(tool_calls_from_text(none, offered).empty()) << none;
}

TEST_F(ChatStream, ErrorsBecomeMessagesNotCrashes) {
  struct Case {
    std::string name, head;
    Pieces pieces;
    std::uint16_t status;
    std::optional<std::string> error;
    std::string other_output;
  };
  const std::string key_error = R"({"error":{"message":"Incorrect API key provided","type":"auth"}})";
  // An error on a single line is taken from that line and leaves other_output empty. One spread
  // over several lines is collected first, each line end becoming a space, and its message is read
  // from the joined text, which stays in other_output. Even a last line without a newline, as in
  // the 529 case, gets its space.
  const std::vector<Case> cases = {
      {"401 with one line of JSON", "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n", {{{}, key_error + "\n"}}, 401,
       "Incorrect API key provided", ""},
      {"429 with JSON over several lines", "HTTP/1.1 429 Too Many\r\nConnection: close\r\n\r\n",
       {{{}, "[{\n\"error\": {\"message\": \"Rate limit reached\"}\n}]\n"}}, 429, "Rate limit reached",
       "[{ \"error\": {\"message\": \"Rate limit reached\"} }] "},
      {"529 with an error string", "HTTP/1.1 529 Overloaded\r\nConnection: close\r\n\r\n",
       {{{}, "{\n\"error\": \"Overloaded\"\n}"}}, 529, "Overloaded", "{ \"error\": \"Overloaded\" } "},
      {"an HTML error page", "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n",
       {{{}, "<html>\n<body>bad \xff gateway</body>\n</html>\n"}}, 502, std::nullopt,
       "<html> <body>bad \xEF\xBF\xBD gateway</body> </html> "},
      {"an error event mid-stream", StreamingServer::event_head(),
       {StreamingServer::data(R"({"error":{"message":"first"}})"), StreamingServer::data(R"({"error":{"message":"context too long"}})")},
       200, "context too long", ""},
      {"a data line that is no JSON", StreamingServer::event_head(), {{{}, "data: {oops\n\n"}}, 200,
       "the brain sent something that isn't JSON", ""},
      {"invalid UTF-8 in an event", StreamingServer::event_head(),
       {{{}, "data: {\"choices\":[{\"delta\":{\"content\":\"a\xc3\x28\"}}]}\n\n"}}, 200,
       "the brain sent something that isn't JSON", ""},
      {"the end marker before the status", StreamingServer::event_head(),
       {StreamingServer::data("[DONE]"), StreamingServer::text_event("late")}, 200, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    StreamingServer server(c.head, c.pieces);
    auto reply = post(server);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // Of two error events the later one stands. A status of 200 doesn't rule an error out, since
    // the head has already been sent when the stream goes wrong.
    EXPECT_EQ(reply.error, c.error) << c.name;
    EXPECT_EQ(reply.other_output, c.other_output) << c.name;
    // The 502 page holds the lone byte \xff, which must come out as U+FFFD (EF BF BD), because
    // JSON text has to be valid UTF-8.
    EXPECT_TRUE(core::is_valid_utf8(reply.other_output)) << c.name;
  }
}

TEST_F(ChatStream, OtherOutputStopsAfterAbout600Bytes) {
  std::string page;
  // Each line is 3 + 30 + 4 = 37 bytes and a newline that becomes a space, 38 in all. Fifteen make
  // 570, still under 600; the sixteenth makes 608, and the other 24 are dropped.
  for (int i = 0; i < 40; ++i) page += "<p>" + std::string(30, 'x') + "</p>\n";
  StreamingServer server("HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n", {{{}, page}});
  auto reply = post(server);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.other_output.size(), 16u * 38u);  // the line that passes 600 bytes is the last
}

TEST_F(ChatStream, AnUnreachableAddressGivesCurlsMessage) {
  // The server lives only for the inner block, so its url then names a port with no listener.
  // curl's code 7 means it couldn't connect; with no answer at all, status stays 0 and the reason
  // is in curl_errors, not in error.
  std::string gone;
  { StreamingServer server(StreamingServer::event_head(), {}); gone = server.url("/v1/chat/completions"); }
  auto reply = post(gone);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.error, std::nullopt);
  EXPECT_TRUE(reply.curl_errors.starts_with("curl: (7)")) << reply.curl_errors;
}

TEST_F(ChatStream, AStreamCutShortIsAnErrorWithTheTextSoFar) {
  // The head promises more bytes than are sent, so curl ends with code 18, a partial transfer. The
  // text received so far is kept, and error is set although the status is 200.
  StreamingServer server(StreamingServer::promising_head(100000),
                         {StreamingServer::text_event("Half an ans"),
                          StreamingServer::data(call_event(R"([{"id":"c","function":{"name":"read_file","arguments":"{\"pa"}}])"))});
  auto reply = post(server);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.text, "Half an ans");
  ASSERT_TRUE(reply.error);
  EXPECT_TRUE(reply.error->starts_with("the answer broke off (curl: (18)")) << *reply.error;
  // Cut after the stream's own end marker: the answer is whole.
  StreamingServer ended(StreamingServer::promising_head(100000),
                        {StreamingServer::text_event("Done."), StreamingServer::data("[DONE]")});
  // The same curl failure is no error here, because [DONE] had arrived; curl_errors still records
  // it.
  auto whole = post(ended);
  EXPECT_EQ(whole.error, std::nullopt);
  EXPECT_EQ(whole.text, "Done.");
  EXPECT_TRUE(whole.curl_errors.starts_with("curl: (18)")) << whole.curl_errors;
}

TEST_F(ChatStream, AKilledCurlEndsTheExchangeWithAReason) {
  std::atomic<int> killed{0};
  StreamingServer server(StreamingServer::event_head(),
                         {StreamingServer::text_event("Before the end"), StreamingServer::text_event("never", 100)},
                         [&](std::size_t k) {
                           // The callback runs before piece k goes out, so at k = 1 the first
                           // piece has left and the second has not.
                           if (k != 1) return;
                           for (pid_t pid : tamlix::core::child_processes(::getpid())) {
                             // The comm file holds the process's name. If the process has ended
                             // meanwhile, name stays empty and it is passed over.
                             std::ifstream comm(fs::path("/proc") / std::to_string(pid) / "comm");
                             std::string name;
                             comm >> name;
                             if (name != "curl") continue;
                             // Counted before the signal: the exchange can end, and
                             // the count be read, before this thread runs again.
                             ++killed;
                             if (::kill(pid, SIGKILL) != 0) --killed;
                           }
                         });
  auto reply = post(server);
  EXPECT_EQ(killed.load(), 1);
  // A killed curl leaves no status behind even though its text came through, so 0 doesn't mean
  // that nothing was received.
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.text, "Before the end");
  EXPECT_EQ(reply.curl_errors, "curl was stopped before the answer ended");
  EXPECT_EQ(deltas(writer.buffer), (std::vector<std::string>{"Before the end"}));
}

TEST_F(ChatStream, RequestFileFailuresAreTheTurnsSentences) {
  // Called directly because post expects success. The folder "missing" doesn't exist, so the body
  // can't be written and the call returns an error in place of a StreamedReply; no server is
  // needed.
  auto reply = curl_stream_post(writer, "http://127.0.0.1:9/x", chat_request_headers(std::nullopt),
                                run / "missing" / "brain-body-1.json", chat_body());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "couldn't write the request in the run folder");
}

// Text reaches the stream file while the model is still writing; also gives
// the delay from a token leaving the server to its line being in the file.
TEST_F(ChatStream, ASlowStreamIsWrittenTokenByToken) {
  const fs::path stream = run / "stream.jsonl";
  // O_CLOEXEC keeps the curl child from inheriting the stream file.
  const int fd = ::open(stream.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  writer = stream_json_emitter_new("openai-1", StreamSink::standard_output, fd);
  constexpr int kTokens = 9;
  Pieces pieces;
  for (int i = 0; i < kTokens; ++i) pieces.push_back(StreamingServer::text_event(i == 0 ? "Tok" : " tok", 40));
  auto deltas_in_file = [&] {
    std::ifstream in(stream);
    std::stringstream text;
    text << in.rdbuf();
    return deltas(text.str()).size();
  };
  std::vector<StreamingServer::Clock::time_point> landed(kTokens);
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    std::size_t count = 0;
    std::uintmax_t size = 0;
    while (watching && count < kTokens) {
      std::error_code ec;
      const auto now_size = fs::file_size(stream, ec);
      // The file is parsed again only when its size has changed. A line caught half-written isn't
      // counted, but its rest changes the size and brings another look.
      if (ec || now_size == size) continue;
      size = now_size;
      for (const std::size_t now = deltas_in_file(); count < now && count < kTokens; ++count)
        landed[count] = StreamingServer::Clock::now();
    }
  });
  // Before piece k leaves the server, the k tokens before it must reach the
  // file without the rest of the answer: waited for, not timed, so a busy
  // machine slows the test down but does not fail it.
  std::vector<std::size_t> seen_before;
  StreamingServer server(StreamingServer::event_head(), pieces, [&](std::size_t k) {
    // After five seconds the wait gives up and records the lower count, so text that is held back
    // fails the check on seen_before instead of hanging the test.
    const auto give_up = StreamingServer::Clock::now() + std::chrono::seconds(5);
    std::size_t seen = deltas_in_file();
    while (seen < k && StreamingServer::Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      seen = deltas_in_file();
    }
    seen_before.push_back(seen);
  });
  auto reply = post(server);
  watching = false;
  // The watcher thread writes landed, so it is read only after the join.
  watcher.join();
  ::close(fd);
  EXPECT_EQ(reply.text, "Tok tok tok tok tok tok tok tok tok");
  ASSERT_EQ(seen_before.size(), static_cast<std::size_t>(kTokens));
  for (std::size_t k = 0; k < seen_before.size(); ++k) EXPECT_EQ(seen_before[k], k) << "piece " << k;

  const auto sent = server.sent_at();
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kTokens));
  std::vector<double> ms;
  for (int i = 0; i < kTokens; ++i)
    ms.push_back(std::chrono::duration<double, std::milli>(landed[static_cast<std::size_t>(i)] - sent[static_cast<std::size_t>(i)]).count());
  std::sort(ms.begin(), ms.end());
  // With 9 tokens the median is ms[4], the fifth of the sorted delays. The figures are reported,
  // not checked, as they depend on the machine.
  RecordProperty("token_to_file_median_ms", std::to_string(ms[ms.size() / 2]));
  std::printf("token to stream file: median %.2f ms, max %.2f ms over %d tokens\n", ms[ms.size() / 2], ms.back(), kTokens);
}

}  // namespace
}  // namespace tamlix::brains
