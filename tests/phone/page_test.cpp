// The phone's page as the link serves it, in headless Chromium: it draws the
// conversation, sends from the composer, and the link's policy refuses nothing.
#include <gtest/gtest.h>

#include "phone/access.hpp"
#include "phone/phone_client.hpp"
#include "phone/test_requests.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

TEST(PhonePage, DrawsTheConversationAndSends) {
  test::IsolatedHome home;
  const std::string token(64, '7');
  test::write_file(home.data / "transcript.jsonl",
                   R"({"id":"1","role":"owner","text":"<b>plan</b> my day","ts":1})" "\n"
                   R"({"id":"2","role":"dovrin","text":"Here is your day.","ts":2})" "\n");
  auto host = std::make_shared<PhoneHost>();
  host->ready = true;
  auto asked = std::make_shared<std::vector<std::string>>();
  host->phone_message_intake = [asked](const std::string& body) -> PhoneAnswer {
    asked->push_back(body);
    return Json{{"turn_id", 1}};
  };
  const std::uint16_t port = test::start_test_link(home.data, home.tmp.path(), token, host);
  ASSERT_NE(port, 0);

  const Json seen =
      test::run_phone_page("phone_page.mjs", {fmt::format("http://127.0.0.1:{}/p/{}/", port, token), "hello from the phone"});
  test::stop_test_link();
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["errors"], Json::array()) << seen.dump(2);
  EXPECT_EQ(seen["sendError"], "");
  ASSERT_EQ(seen["lines"].size(), 2u);
  // His words are shown as text, never as markup.
  EXPECT_EQ(seen["lines"][0]["text"], "<b>plan</b> my day");
  EXPECT_EQ(seen["lines"][0]["role"], "line owner");
  EXPECT_EQ(seen["lines"][1]["text"], "Here is your day.");
  // Sent from this computer, the message is a test: logged, never handed to her.
  EXPECT_TRUE(asked->empty());
  const std::string log = test::read_all(phone_tests_path(home.data));
  EXPECT_NE(log.find(R"("text":"hello from the phone")"), std::string::npos) << log;
  EXPECT_NE(log.find("sent from this computer, not from his phone"), std::string::npos);
}

}  // namespace
}  // namespace tamlix::phone
