// The phone link's connections: the request as read, the limits, the fixed
// headers, the failure guard and the cap on open connections, against a real
// accept loop on a free loopback port with a router of the test's own.
#include "phone/link.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "core/net.hpp"
#include "core/threads.hpp"
#include "phone/phone_client.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

using test::send_request;
using test::WireAnswer;

// Tests the phone link from its parsing pieces up to a running server. The first tests call the
// functions for length, body limit, origin, head and reply bytes directly. The fixture then runs
// phone_server on its own thread, with route as the router, and clients reach it over real
// sockets. Server threads and the test share the records, the counters and the releases for held
// requests, guarded by one mutex. Teardown has to free held requests, set stop and wake the loop
// before it joins the thread.
TEST(PhoneLinkPieces, ContentLengthReadsOnlyPlainNumbers) {
  // Text that is not wholly a number counts as zero, which means no body; one leading plus is
  // accepted. 18446744073709551615 is the largest 64-bit value, and one more no longer fits and
  // gives 0.
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
      {std::nullopt, 0},  {"12", 12},     {"+12", 12},  {"", 0},      {"+", 0},  {"-", 0},
      {"-5", 0},          {"abc", 0},     {"12a", 0},   {"++1", 0},   {" 1", 0},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(content_length_value(text), want) << text.value_or("(none)");
}

TEST(PhoneLinkPieces, BodyLimitByPath) {
  // The query is cut off before matching, and the end of the path has to match: dictate/more falls
  // back to the ordinary 32768. The larger limits are 6 MiB, 50 MiB, and 10 MiB plus 65536 bytes.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"/p/t/api/dictate", 6291456},
      {"/p/t/api/upload", 52428800},
      {"/p/t/api/upload?name=a.png", 52428800},
      {"/w/abc/__tamlix/api", 10551296},
      {"/w/__tamlix/api", 10551296},
      {"/x/abc/__tamlix/api", 32768},
      {"/p/t/api/ask", 32768},
      {"/p/t/api/dictate/more", 32768},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(body_limit_for(path), want) << path;
}

TEST(PhoneLinkPieces, OriginCheck) {
  struct Case {
    Headers headers;
    bool passes;
  };
  // A refusal needs both an Origin and a Host that disagree, so a client that sends no Origin
  // passes. Header names match in either case, but the hosts are compared exactly: Me.example
  // differs from me.example, and so does a port given on one side.
  const std::vector<Case> cases = {
      {{}, true},
      {{{"Host", "10.0.0.2:8477"}}, true},
      {{{"Origin", "http://evil.example"}}, true},
      {{{"Origin", "http://10.0.0.2:8477"}, {"Host", "10.0.0.2:8477"}}, true},
      {{{"origin", "https://me.example"}, {"HOST", "me.example"}}, true},
      {{{"Origin", "http://http://me.example"}, {"Host", "me.example"}}, true},
      {{{"Origin", "http://evil.example"}, {"Host", "me.example"}}, false},
      {{{"Origin", "http://Me.example"}, {"Host", "me.example"}}, false},
      {{{"Origin", "http://me.example:1"}, {"Host", "me.example"}}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [k, v] : c.headers) shown += k + "=" + v + " ";
    EXPECT_EQ(request_from_page(c.headers), c.passes) << shown;
  }
}

TEST(PhoneLinkPieces, HeadParsingKeepsCaseAndOrder) {
  PhoneRequest r;
  // The doubled space and the spaces around the value are dropped, the line without a colon is
  // skipped, and X-Two is split at its first colon, which leaves a:b.
  parse_request_head("post  /p/x/api/ask?a=1 HTTP/1.1\r\nContent-Type:  text/plain \r\nno colon here\r\n"
                     "X-Two: a:b\r\n\r\n",
                     r);
  EXPECT_EQ(r.method, "post");
  EXPECT_EQ(r.path, "/p/x/api/ask?a=1");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/plain"}));
  EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"X-Two", "a:b"}));
  EXPECT_EQ(header_value(r.headers, "content-type"), "text/plain");
  EXPECT_EQ(header_value(r.headers, "x-three"), std::nullopt);

  // Words split on any Unicode white space; bad bytes become U+FFFD.
  PhoneRequest odd;
  // The bytes c2 a0 are a no-break space, so GET ends there; the lone ff is not valid UTF-8 and
  // becomes the three bytes ef bf bd.
  parse_request_head("GET\xc2\xa0/a\xff\r\n\r\n", odd);
  EXPECT_EQ(odd.method, "GET");
  EXPECT_EQ(odd.path, "/a\xef\xbf\xbd");
  PhoneRequest empty;
  parse_request_head("\r\n\r\n", empty);
  EXPECT_EQ(empty.method, "");
  EXPECT_EQ(empty.path, "");
}

TEST(PhoneLinkPieces, ReplyBytes) {
  PhoneReply r;
  json_reply(r, 200, Json{{"a", 1}, {"b", "x y"}});
  WireAnswer w = test::parse_wire_answer(reply_bytes(r));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, R"({"a":1,"b":"x y"})");
  EXPECT_EQ(w.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.header("Content-Length"), std::to_string(w.body.size()));
  EXPECT_EQ(w.header("Cache-Control"), "no-store");
  EXPECT_EQ(w.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(w.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(w.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.header("Connection"), "close");
  // Just the start of the policy is compared, so its later parts can change without touching this
  // test.
  EXPECT_TRUE(w.header("Content-Security-Policy")->starts_with("default-src 'none'; script-src 'self';"));

  // A reply's own Cache-Control replaces the default only when named exactly so.
  r.headers = {{"Cache-Control", "max-age=60"}};
  w = test::parse_wire_answer(reply_bytes(r));
  // The count would catch the default being sent beside the reply's own line.
  EXPECT_EQ(w.count("Cache-Control"), 1u);
  EXPECT_EQ(w.header("Cache-Control"), "max-age=60");
  r.headers = {{"cache-control", "max-age=60"}};
  w = test::parse_wire_answer(reply_bytes(r));
  // Both lines are sent in this case, and header() tells them apart by their exact spelling.
  EXPECT_EQ(w.header("Cache-Control"), "no-store");
  EXPECT_EQ(w.header("cache-control"), "max-age=60");

  // HEAD: the length of the body it does not send.
  r = PhoneReply{};
  r.status = 200;
  r.body = "12345";
  r.head_only = true;
  r.frame_same_origin = true;
  // A reply's csp takes the place of the whole default policy and is not added to it.
  r.csp = "frame-ancestors 'self'";
  w = test::parse_wire_answer(reply_bytes(r));
  EXPECT_EQ(w.header("Content-Length"), "5");
  EXPECT_EQ(w.body, "");
  EXPECT_EQ(w.header("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(w.header("Content-Security-Policy"), "frame-ancestors 'self'");

  // Statuses without a phrase of their own, here 502 and 401, go out as Error; clients act on the
  // number.
  for (auto [status, phrase] : std::vector<std::pair<int, std::string>>{
           {206, "Partial Content"}, {413, "Payload Too Large"}, {503, "Service Unavailable"}, {502, "Error"},
           {401, "Error"}}) {
    r = PhoneReply{};
    r.status = static_cast<std::uint16_t>(status);
    EXPECT_TRUE(reply_bytes(r).starts_with(fmt::format("HTTP/1.1 {} {}\r\n", status, phrase))) << status;
  }
}

// One accept loop on a free loopback port; the test's router records what it saw.
class PhoneLinkServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The socket exists before the loop's thread does, so a test can connect as soon as SetUp
    // returns.
    auto listener = core::listen_on_loopback();
    ASSERT_TRUE(listener) << listener.error();
    port = listener->second;
    PhoneServerStart start{
        .listener = core::sys::Fd(listener->first),
        .config_dir = home.data,
        .home = home.tmp.path(),
        .stop = stop,
        .token = std::make_shared<SharedToken>(),
        .host = placeholder_phone_host(),
        .router = [this](PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
          route(reply, request, context);
        },
        .admit = [](const sockaddr_storage&, const sockaddr_storage&) { return true; },
        .own_address = [](const sockaddr_storage&) { return true; },
        .ended = {},
    };
    // No other thread holds the token yet, so it is set without a lock.
    start.token->token = std::string(64, 'a');
    // start owns the listening socket and is therefore moved. The shared pointer lets the lambda
    // move it out again without being mutable.
    loop = std::thread([s = std::make_shared<PhoneServerStart>(std::move(start))] { phone_server(std::move(*s)); });
  }
  void TearDown() override {
    release_all();
    // stop is set before the connection is made, so that a loop woken from accept by it finds the
    // flag already true.
    stop->store(true);
    (void)core::connect_to_loopback(port, std::chrono::seconds(1));
    // The server calls route on this fixture, so its thread must end before the members are
    // destroyed.
    loop.join();
  }

  // Records the request and answers with the length of its body. A /hold request stays inside
  // until it is released, and a path beginning with /throw fails after recording.
  void route(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
    {
      std::unique_lock lock(mutex);
      seen.push_back(request.method + " " + request.path);
      bodies.push_back(request.body);
      headers.push_back(request.headers);
      tokens.push_back(context.token);
      ++inside;
      most_inside = std::max(most_inside, inside);
      wake.notify_all();
      // Waiting gives up the mutex, so other requests can enter meanwhile. Each waiter that goes
      // on uses up one release, so release_one frees a single request although notify_all wakes
      // them all.
      if (request.path == "/hold") wake.wait(lock, [&] { return releases > 0; }), --releases;
      --inside;
    }
    // Thrown outside the locked block, after inside was counted down, so a failure leaves the
    // counters right.
    if (request.path.starts_with("/throw")) throw std::runtime_error("handler failed");
    json_reply(reply, 200, Json{{"length", request.body.size()}});
    if (request.method == "HEAD") reply.head_only = true;
  }
  // Releases are counted, so one given before a request starts to wait is not lost.
  void release_one() {
    std::lock_guard lock(mutex);
    ++releases;
    wake.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex);
    // Far more than the 64 places, so requests that reach /hold later pass as well.
    releases = 1000;
    wake.notify_all();
  }
  std::size_t routed() {
    std::lock_guard lock(mutex);
    return seen.size();
  }

  test::IsolatedHome home;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::uint16_t port = 0;
  std::thread loop;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::string> seen, bodies, tokens;
  std::vector<Headers> headers;
  // inside is the number of calls in the locked part of route now, most_inside its highest value
  // so far, and releases the number not yet used.
  int inside = 0, most_inside = 0, releases = 0;
};

TEST_F(PhoneLinkServer, HeadInSmallPiecesWithCurlsHeaders) {
  // Python writes the head a few bytes at a time with pauses between.
  const WireAnswer w = test::python_request(port, R"(
import time
req = b"POST /a?q=1 HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"
for i in range(0, len(req), 7):
    s.sendall(req[i:i+7]); time.sleep(0.01)
)");
  const std::string out = w.raw;
  EXPECT_EQ(w.status, 200) << out;
  EXPECT_EQ(w.body, R"({"length":5})");
  ASSERT_EQ(routed(), 1u);
  EXPECT_EQ(seen[0], "POST /a?q=1");
  // The head is 78 bytes long, so pieces of 7 cut it at 77: the last line feed of the blank line
  // is sent together with hello. The end of the head must be found across reads, and the body
  // bytes that came with it kept.
  EXPECT_EQ(bodies[0], "hello");
  EXPECT_EQ(tokens[0], std::string(64, 'a'));
  EXPECT_EQ(header_value(headers[0], "content-type"), "text/plain");

  // curl sees every fixed line.
  const std::string curled = test::run_curl({"-i", fmt::format("http://127.0.0.1:{}/b", port)});
  const WireAnswer c = test::parse_wire_answer(curled);
  EXPECT_EQ(c.status, 200) << curled;
  for (const char* name : {"Content-Type", "Content-Length", "Cache-Control", "Referrer-Policy", "X-Frame-Options",
                           "X-Content-Type-Options", "Content-Security-Policy", "Connection"})
    EXPECT_EQ(c.count(name), 1u) << name << " in\n" << curled;
}

TEST_F(PhoneLinkServer, HeadThatNeverEndsIsNotFound) {
  // 8192 bytes without the blank line: answered without calling the router.
  std::string head = "GET /x HTTP/1.1\r\nX-Long: " + std::string(8200, 'a');
  // This head is 8225 bytes long, 33 over the limit.
  WireAnswer w = send_request(port, head);
  EXPECT_EQ(w.status, 404) << w.raw.substr(0, 300);
  EXPECT_EQ(w.body, "Not found\n");
  EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.header("Connection"), "close");
  EXPECT_EQ(w.count("Content-Security-Policy"), 1u);
  // A peer that closes its side before the head ends gets the same.
  w = test::python_request(port, R"(
s.sendall(b"GET /y HTTP/1.1\r\nHost: x\r\n")
s.shutdown(socket.SHUT_WR)
)");
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(routed(), 0u);
}

TEST_F(PhoneLinkServer, BodyLimitsAndOddLengths) {
  // Over the limit: 413 before the body is read (none is sent at all).
  WireAnswer w = send_request(port, "POST /p/t/api/ask HTTP/1.1\r\nContent-Length: 32769\r\n\r\n");
  EXPECT_EQ(w.status, 413);
  EXPECT_EQ(w.body, R"({"error":"that message is too long for the phone."})");
  w = send_request(port, "POST /p/t/api/upload?x=1 HTTP/1.1\r\nContent-Length: 52428801\r\n\r\n");
  EXPECT_EQ(w.status, 413);
  w = send_request(port, "POST /w/a/__tamlix/api HTTP/1.1\r\nContent-Length: 10551297\r\n\r\n");
  EXPECT_EQ(w.status, 413);
  EXPECT_EQ(routed(), 0u);

  // At the limit the body is read whole: 32 KiB by hand, the 50 MiB upload by curl.
  w = send_request(port, "POST /p/t/api/ask HTTP/1.1\r\nContent-Length: 32768\r\n\r\n" + std::string(32768, 'x'));
  EXPECT_EQ(w.body, R"({"length":32768})");
  {
    // The block closes the file, and so flushes it, before curl reads it.
    std::ofstream big(home.tmp / "upload.bin", std::ios::binary);
    big << std::string(52428800, 'u');
  }
  // An empty Expect header keeps curl from announcing the large body and waiting for an interim
  // answer before sending it.
  const std::string out = test::run_curl({"--data-binary", "@" + (home.tmp / "upload.bin").string(), "-H",
                                          "Expect:", fmt::format("http://127.0.0.1:{}/p/t/api/upload", port)});
  EXPECT_EQ(out, R"({"length":52428800})");

  // Letters, a negative number or a lone plus: no body, routed.
  for (const char* length : {"abc", "-3", "+"}) {
    // The three bytes zzz are sent all the same, and must not be taken for a body.
    w = send_request(port, fmt::format("POST /odd HTTP/1.1\r\nContent-Length: {}\r\n\r\nzzz", length));
    EXPECT_EQ(w.body, R"({"length":0})") << length;
  }
  // Bytes past Content-Length are dropped; a body that stops short is routed as it came.
  w = send_request(port, "POST /extra HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcdef");
  EXPECT_EQ(w.body, R"({"length":2})");
  const WireAnswer shortened = test::python_request(port, R"(
s.sendall(b"POST /short HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc")
s.shutdown(socket.SHUT_WR)
)");
  // Three of the 100 announced bytes came, so the read has to stop at the end of the stream and
  // not wait for the rest.
  EXPECT_EQ(shortened.body, R"({"length":3})");
}

TEST_F(PhoneLinkServer, FailingHandlerIsAnswered500AndTheNextIsServed) {
  WireAnswer w = send_request(port, "GET /throw?secret=1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(w.status, 500);
  // The phone gets this fixed sentence, not the exception's own text.
  EXPECT_EQ(w.body, R"({"error":"Something went wrong on this computer, so that didn't go through. Try again."})");
  EXPECT_EQ(w.header("Content-Security-Policy").has_value(), true);
  w = send_request(port, "HEAD /fine HTTP/1.1\r\n\r\n");
  EXPECT_EQ(w.status, 200);
  // The body held back is {"length":0}, which is 12 characters.
  EXPECT_EQ(w.header("Content-Length"), "12");
  EXPECT_EQ(w.body, "");
}

TEST_F(PhoneLinkServer, SixtyFiveConnectionsWaitForRoom) {
  // 64 requests held inside the router take every place.
  std::vector<std::thread> clients;
  // Sized before the threads start: each client writes its own element, and the vector never has
  // to grow under them.
  std::vector<WireAnswer> answers(kMaxOpenConnections + 1);
  for (int i = 0; i < kMaxOpenConnections; ++i)
    clients.emplace_back([&, i] { answers[i] = send_request(port, "GET /hold HTTP/1.1\r\n\r\n"); });
  // Without this wait the last request could take a place before all 64 are held.
  ASSERT_TRUE(test::eventually([&] { return routed() == static_cast<std::size_t>(kMaxOpenConnections); },
                               std::chrono::seconds(30)))
      << "routed " << routed();
  // The 65th waits while they are held.
  clients.emplace_back([&] { answers[kMaxOpenConnections] = send_request(port, "GET /last HTTP/1.1\r\n\r\n"); });
  // One place is enough: 63 requests stay held while the last one enters as the 65th routed.
  release_one();
  ASSERT_TRUE(test::eventually([&] { return routed() == static_cast<std::size_t>(kMaxOpenConnections + 1); },
                               std::chrono::seconds(20)))
      << "routed " << routed();
  // The remaining clients are still waiting for their answers, so joining them first would never
  // finish.
  release_all();
  for (auto& t : clients) t.join();
  for (const auto& a : answers) EXPECT_EQ(a.status, 200);
  std::lock_guard lock(mutex);
  // The highest count is checked, since the number inside has dropped again by now.
  EXPECT_LE(most_inside, kMaxOpenConnections);
  EXPECT_EQ(seen.back(), "GET /last");
}

}  // namespace
}  // namespace tamlix::phone
