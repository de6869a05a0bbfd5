// Ticks from the phone and the pictures of its cards.
#include "phone/cards.hpp"

#include <gtest/gtest.h>

#include "cards/card_checks.hpp"
#include "phone/test_requests.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

class PhoneCards : public ::testing::Test {
 protected:
  PhoneCards() {
    host->ready = true;
    // Writes down what the windows would be told, as "key:card:check done". fmt prints the bool as
    // true or false, which the expected strings rely on.
    host->notify_card_check = [this](const std::string& key, std::uint64_t card, std::uint64_t check, bool done) {
      told.push_back(fmt::format("{}:{}:{} {}", key, card, check, done));
    };
  }
  // Calls the handler directly with a new reply each time. The data folder and the list of told
  // ticks last for the whole test, so later checks see what earlier ticks left.
  PhoneReply tick(const std::string& body, bool from_this_mac = false) {
    PhoneRequest request{.method = "POST", .path = "/p/x/api/card-check", .headers = {}, .body = body, .connection = std::nullopt};
    PhoneContext context{std::string(64, 'a'), "", data.path(), host, from_this_mac};
    PhoneReply reply;
    handle_api_card_check(reply, request, context);
    return reply;
  }
  test::TempDir data;
  std::shared_ptr<PhoneHost> host = std::make_shared<PhoneHost>();
  std::vector<std::string> told;
};

TEST_F(PhoneCards, Ticks) {
  const std::string key = "0123456789abcdef";
  // The message itself has quotes in it, so they are escaped in the JSON of the answer. The raw
  // string keeps those backslashes as they stand.
  const std::string keys = R"({"error":"send {\"key\", \"card\", \"check\", \"done\"}"})";
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // First come bodies of the wrong shape: numbers must be whole and not negative, and done must be
  // a real bool. Then keys that are not 16 lowercase hex digits, one of them a digit short and one
  // in capitals. Cards run from 0 to 63 and lines from 0 to 119, so 64 and 120 are just outside
  // and 63 with 119 is the last pair that passes. An unknown key does no harm.
  const std::vector<Case> cases = {
      {R"({"key":"0123456789abcdef","card":0,"check":1})", 400, keys},
      {R"({"key":"0123456789abcdef","card":"0","check":1,"done":true})", 400, keys},
      {R"({"key":"0123456789abcdef","card":0,"check":-1,"done":true})", 400, keys},
      {R"({"key":"0123456789abcdef","card":0.5,"check":1,"done":true})", 400, keys},
      {R"({"key":"0123456789abcdef","card":0,"check":1,"done":"yes"})", 400, keys},
      {"nope", 400, keys},
      {R"({"key":"0123456789abcde","card":0,"check":1,"done":true})", 400, R"({"error":"that isn't a card's checklist"})"},
      {R"({"key":"0123456789ABCDEF","card":0,"check":1,"done":true})", 400, R"({"error":"that isn't a card's checklist"})"},
      {R"({"key":"0123456789abcdef","card":64,"check":1,"done":true})", 400, R"({"error":"that checklist line isn't on the card"})"},
      {R"({"key":"0123456789abcdef","card":0,"check":120,"done":true})", 400, R"({"error":"that checklist line isn't on the card"})"},
      {R"({"key":"0123456789abcdef","card":63,"check":119,"done":true,"x":1})", 200, R"({"ok":true,"done":true})"},
      {R"({"key":"0123456789abcdef","card":63,"check":119,"done":false})", 200, R"({"ok":true,"done":false})"},
  };
  for (const auto& c : cases) {
    const PhoneReply r = tick(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  // Ten of the twelve bodies were refused and told nobody; the two accepted ones arrive in order,
  // and taking a tick back is told just like setting it.
  EXPECT_EQ(told, (std::vector<std::string>{key + ":63:119 true", key + ":63:119 false"}));
  EXPECT_TRUE(std::filesystem::exists(cards::card_checks_path(data.path())));

  // A test tick is logged, never kept, and no window hears of it.
  const std::string before = test::read_all(cards::card_checks_path(data.path()));
  // This tick would pass as a real one, so its sender is the only reason it is not kept.
  const PhoneReply t = tick(R"({"key":"0123456789abcdef","card":1,"check":2,"done":true})", true);
  EXPECT_EQ(t.status, 200);
  EXPECT_EQ(Json::parse(t.body)["test"], true);
  EXPECT_EQ(test::read_all(cards::card_checks_path(data.path())), before);
  EXPECT_EQ(told.size(), 2u);
  // The log has the tick in the same form as the told list, so it can be read without the request.
  EXPECT_NE(test::read_all(phone_tests_path(data.path())).find(R"("text":"0123456789abcdef:1:2 true")"), std::string::npos);
}

TEST_F(PhoneCards, PictureQueries) {
  PhoneReply r;
  // A picture needs an app and also a u or a page. With either half absent, or with an unrelated
  // parameter in its place, the answer is a plain 404 text and not a JSON error.
  for (const char* query : {"", "u=https%3A%2F%2Fx.example%2Fa.png", "app=notes", "app=notes&other=1"}) {
    serve_card_image(r, data.path(), query);
    EXPECT_EQ(r.status, 404) << query;
    EXPECT_EQ(r.body, "Not found\n");
  }
  // A refusal of the picture service reaches the phone with its status and words.
  serve_card_image(r, data.path(), "app=not-installed&u=https%3A%2F%2Fx.example%2Fa.png");
  // The exact status belongs to the picture service and is left open. What counts is that it is no
  // success and that the body is JSON with an error.
  EXPECT_NE(r.status, 200);
  EXPECT_TRUE(Json::parse(r.body).contains("error")) << r.body;
  // The other form of query, with a page in place of an address. It gets past the check above and
  // is refused with JSON as well.
  serve_card_image(r, data.path(), "app=tamlix-shop&page=a.png");
  EXPECT_NE(r.status, 200);
  EXPECT_TRUE(Json::parse(r.body)["error"].is_string()) << r.body;
}

}  // namespace
}  // namespace tamlix::phone
