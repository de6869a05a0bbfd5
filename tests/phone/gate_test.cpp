// The owner's answers to permission cards from the phone.
#include "phone/gate.hpp"

#include <gtest/gtest.h>

#include "phone/test_requests.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

// Posts answers to permission cards through handle_api_gate and compares the status and body left
// in the reply. The fixture's host takes the place of the running app: its decide_gate notes each
// call in decided before it answers, so a test sees both what the phone was told and whether a
// decision was passed on. Answers marked as tests go to a file in the data folder instead. The
// later tests call the word readers directly, without the fixture.
class PhoneGate : public ::testing::Test {
 protected:
  PhoneGate() {
    host->ready = true;
    host->phone_home_folder = [] { return std::optional<std::filesystem::path>("/home/owner"); };
    // The outer Result carries a refusal, which becomes a 409; the inner optional carries the text
    // for said, which is null when there is none.
    host->decide_gate = [this](std::uint64_t id, const std::string& decision, const std::filesystem::path& hq,
                               const std::filesystem::path& home) -> Result<std::optional<std::string>> {
      decided.push_back(fmt::format("{} {} {} {}", id, decision, hq.string(), home.string()));
      if (id == 9) return fail("that question is no longer open");
      if (decision == "always") return std::optional<std::string>("Allowed always: ~/Projects");
      return std::optional<std::string>();
    };
  }
  std::string answer(const std::string& body, bool from_this_mac = false) {
    PhoneRequest request{.method = "POST", .path = "/p/x/api/gate", .headers = {}, .body = body, .connection = std::nullopt};
    PhoneContext context{std::string(64, 'a'), "/hq", data.path(), host, from_this_mac};
    PhoneReply reply;
    handle_api_gate(reply, request, context);
    return fmt::format("{} {}", reply.status, reply.body);
  }
  test::TempDir data;
  std::shared_ptr<PhoneHost> host = std::make_shared<PhoneHost>();
  std::vector<std::string> decided;
};

TEST_F(PhoneGate, Answers) {
  const std::string bad = R"(400 {"error":"send {\"id\": n, \"decision\": \"allow\"|\"always\"|\"deny\"}"})";
  for (const char* body : {"", "[]", R"({"id":-1,"decision":"allow"})", R"({"id":1.5,"decision":"allow"})",
                           R"({"id":"1","decision":"allow"})", R"({"id":1,"decision":"Allow"})", R"({"id":1})"})
    EXPECT_EQ(answer(body), bad) << body;
  // Malformed bodies have to be turned away before decide_gate is called.
  EXPECT_TRUE(decided.empty());

  EXPECT_EQ(answer(R"({"id":4,"decision":"allow"})"), R"(200 {"decided":4,"said":null})");
  EXPECT_EQ(answer(R"({"id":5,"decision":"always"})"), R"(200 {"decided":5,"said":"Allowed always: ~/Projects"})");
  EXPECT_EQ(answer(R"({"id":9,"decision":"deny"})"), R"(409 {"error":"that question is no longer open"})");
  // Id 9 is listed although it was refused, because the call is recorded first.
  EXPECT_EQ(decided, (std::vector<std::string>{"4 allow /hq /home/owner", "5 always /hq /home/owner", "9 deny /hq /home/owner"}));

  // Ids from 2^40 on are the browser tools' cards, never the gate's.
  const std::string browser = answer(fmt::format(R"({{"id":{},"decision":"allow"}})", kFirstBrowserCardId));
  EXPECT_TRUE(browser.starts_with("409 ")) << browser;
  // Still three: the 409 was given without asking decide_gate.
  EXPECT_EQ(decided.size(), 3u);

  // A test answer decides nothing.
  const std::string tested = answer(R"({"id":4,"decision":"always"})", true);
  EXPECT_TRUE(tested.starts_with(R"(200 {"test":true)")) << tested;
  EXPECT_EQ(decided.size(), 3u);
  EXPECT_NE(test::read_all(phone_tests_path(data.path())).find(R"("text":"4: Always")"), std::string::npos);
}

}  // namespace
}  // namespace tamlix::phone

namespace tamlix::phone {
namespace {

TEST(PhoneGateWords, WholeWordsOnly) {
  EXPECT_EQ(gate_answer_word("allow"), GateWord::allow);
  EXPECT_EQ(gate_answer_word("always"), GateWord::always);
  EXPECT_EQ(gate_answer_word("deny"), GateWord::dont);
  // Nothing is trimmed or changed in case, and the enumerator's own name dont is no input word:
  // deny is what maps to it.
  for (const char* other : {"Allow", "allow ", "", "dont", "don't", "DENY"}) EXPECT_FALSE(gate_answer_word(other)) << other;
}

TEST(PhoneGateWords, TestSourceWord) {
  // Unlike the answer words, this one ignores case and surrounding white space, but the whole word
  // still has to match.
  EXPECT_TRUE(is_test_source(" Test\t"));
  EXPECT_TRUE(is_test_source("TEST"));
  EXPECT_FALSE(is_test_source("testing"));
  EXPECT_FALSE(is_test_source(""));
  EXPECT_FALSE(is_test_source(std::nullopt));
}

}  // namespace
}  // namespace tamlix::phone
