// The developer service's answers relayed to the phone: the answer's framing
// read, and the relay over loopback to a Python service of the test's own.
#include "phone/intake.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "phone/phone_client.hpp"
#include "support/port_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

// Checks the relay in two halves: reading the raw bytes of an HTTP answer, and passing a phone's
// request on to a service over loopback. Parsed answers are flattened to one line of text, with
// none for bytes that were refused, so a table can hold the expected results. The relay test reads
// the service's port from a file, makes its calls, and then reads the service's log to see what
// really arrived. The service is stopped last, to get the answer for a port where nothing listens.
std::string shown(const std::optional<IntakeAnswer>& a) {
  return a ? fmt::format("{} {} [{}]", a->status, a->content_type, a->body) : "none";
}

TEST(PhoneIntake, AnswersRead) {
  // Without a Content-Type the answer counts as application/json. In the chunked case with an
  // extension, 4;ext=1 takes abcd and 2 takes ef, giving abcdef; the trailer is dropped. A missing
  // closing chunk, or a size that does not fit the data, gives none instead of a partial body.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP/1.1 200\r\n\r\n{}", "200 application/json [{}]"},
      {"HTTP/1.1 201 Created\r\nContent-Type:  text/html ; x \r\n\r\nhi", "201 text/html ; x [hi]"},
      {"HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", "200 application/json [abcd]"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nabcd\r\n2\r\nef\r\n0\r\nTrailer: x\r\n\r\n",
       "200 application/json [abcdef]"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n", "none"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabcd\r\n0\r\n\r\n", "none"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabcd\r\n0\r\n\r\n", "none"},
      {"HTTP/1.1 +204 No\r\n\r\n", "204 application/json []"},
      {"HTTP/1.1 70000 Big\r\n\r\n", "none"},
      {"HTTP/1.1 -1 Bad\r\n\r\n", "none"},
      {"HTTP/1.1\r\n\r\n", "none"},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "none"},
      {"HTTP/1.1 200 \xFF\r\n\r\n", "none"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(shown(parse_intake_answer(bytes)), want) << bytes;
  const IntakeAnswer error = intake_error_answer(413, "too-large", "too large");
  EXPECT_EQ(shown(error), R"(413 application/json [{"error":"too-large","message":"too large"}])");
}

TEST(PhoneIntake, PassableHeaders) {
  // 4095 bytes is the longest value that passes; one more is refused below.
  EXPECT_EQ(passable_header_value(std::string(4095, 'a')), std::string(4095, 'a'));
  EXPECT_EQ(passable_header_value(" Bearer x "), "Bearer x");
  // A line break would end the header early in the relayed request, so the value is refused whole
  // and not cut. Spaces alone trim to nothing and count as no value.
  for (const std::optional<std::string>& bad : std::vector<std::optional<std::string>>{
           std::nullopt, std::string(4096, 'a'), "a\nb", "a\rb", "   "})
    EXPECT_FALSE(passable_header_value(bad)) << bad.value_or("(none)").substr(0, 10);
}

TEST(PhoneIntake, RelayedOverLoopback) {
  test::IsolatedHome home;
  const std::filesystem::path log = home.tmp / "log";
  auto service = std::make_unique<test::PortService>(
      "phone-intake-service", std::vector<std::string>{(home.tmp / "port").string(), log.string()});
  ASSERT_TRUE(service->started());
  const auto port = static_cast<std::uint16_t>(std::stoi(test::read_all(home.tmp / "port")));
  // The Cookie is there to show that it stays behind: the log must give null for it.
  PhoneRequest request{.method = "POST", .path = "/p/x/intake/v1/sign-in", .headers = {
                           {"Authorization", "Bearer abc"}, {"Content-Type", "application/json"}, {"Cookie", "k=v"}},
                       .body = R"({"email":"a@b.c"})", .connection = std::nullopt};
  PhoneReply reply;
  relay_intake_call(reply, request, "sign-in", port);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(reply.body, R"({"ok": true})");
  request.method = "GET";
  request.body.clear();
  request.headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}};
  relay_intake_call(reply, request, "me?fresh=1", port);
  EXPECT_EQ(reply.status, 200);
  // Calls the page does not make never reach the service.
  relay_intake_call(reply, request, "submissions/../me", port);
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"({"error":"not-found","message":"not a call this page makes"})");
  request.method = "DELETE";
  // The method counts as well as the path: me is accepted with GET but not with DELETE.
  relay_intake_call(reply, request, "me", port);
  EXPECT_EQ(reply.status, 404);

  std::vector<Json> seen;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) seen.push_back(Json::parse(line));
  // Four calls left two log lines, so both 404 answers were made without the service.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Json{{"method", "POST"}, {"path", "/intake/v1/sign-in"}, {"auth", "Bearer abc"}, {"type", "application/json"},
                           {"cookie", nullptr}, {"body", R"({"email":"a@b.c"})"}}));
  // A header with a line break is not passed on at all.
  EXPECT_EQ(seen[1]["path"], "/intake/v1/me?fresh=1");
  EXPECT_EQ(seen[1]["auth"], nullptr);

  // Nothing listening: the service is said not to run.
  service.reset();
  // Back to GET, since DELETE would be refused with 404 before a connection is tried.
  request.method = "GET";
  relay_intake_call(reply, request, "me", port);
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(Json::parse(reply.body)["error"], "unreachable");
}

}  // namespace
}  // namespace tamlix::phone
