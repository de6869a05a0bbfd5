// The phone's outbox cards: the file of an item and Done, over the real link.
#include "phone/outbox.hpp"

#include <gtest/gtest.h>

#include "phone/phone_client.hpp"
#include "phone_outbox/phone_outbox.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

using test::send_request;

// Sixteen lowercase hex digits, the form the lookups below accept; the misses vary it by case,
// length and one extra letter.
constexpr std::string_view kId = "00112233aabbccdd";
constexpr std::string_view kOther = "ffeeddccbbaa9988";

// Two cards are waiting and only kId has a file, so kOther stands for an item that exists but has
// nothing to download. The file is fetched through the running link, while Done is called on its
// handler.
class PhoneOutbox : public ::testing::Test {
 protected:
  // The folder and the cards are written before the link starts, so its first request already
  // finds them.
  PhoneOutbox() {
    host->ready = true;
    const std::string name = "caf\xC3\xA9 \"menu\".pdf";
    test::write_file(home.data / "phone-outbox" / std::string(kId) / name, "%PDF-1.4 menu");
    const std::vector<phone_outbox::OutboxItem> items = {
        {std::string(kOther), "+15550100", std::nullopt, "see you", std::nullopt, 1},
        {std::string(kId), "+15550101", "Ana", "the menu", name, 2},
    };
    EXPECT_TRUE(phone_outbox::write_outbox(home.data, items));
    port = test::start_test_link(home.data, home.tmp.path(), token, host);
  }
  // Runs before the members are destroyed, so the link is stopped while its data folder still
  // exists.
  ~PhoneOutbox() override { test::stop_test_link(); }
  // The query goes into the request line as it stands, so a caller must percent-encode what needs
  // it.
  test::WireAnswer get(const std::string& query) {
    return send_request(port, fmt::format("GET /p/{}/api/outbox-file?{} HTTP/1.1\r\nHost: x\r\n\r\n", token, query));
  }
  // From another machine: not a test.
  PhoneReply done(const std::string& body, bool from_this_mac = false) {
    // Calls the handler directly because a request over loopback comes from this computer and
    // would count as a test; here from_this_mac decides that. The path's token is not checked on
    // this way in.
    PhoneRequest request{.method = "POST", .path = "/p/x/api/outbox-done", .headers = {}, .body = body, .connection = std::nullopt};
    PhoneContext context{token, "", home.data, host, from_this_mac};
    PhoneReply reply;
    handle_api_outbox_done(reply, request, context);
    return reply;
  }
  test::IsolatedHome home;
  std::string token = std::string(64, 'c');
  std::shared_ptr<PhoneHost> host = std::make_shared<PhoneHost>();
  std::uint16_t port = 0;
};

TEST_F(PhoneOutbox, FileOfAnItem) {
  ASSERT_NE(port, 0);
  // The first id pair wins: x=1 is passed over and kOther, which has no file, is ignored. The last
  // query below swaps the two ids and misses.
  const auto answer = get(fmt::format("x=1&id={}&id={}", kId, kOther));
  ASSERT_EQ(answer.status, 200) << answer.raw;
  EXPECT_EQ(answer.body, "%PDF-1.4 menu");
  EXPECT_EQ(answer.header("Content-Type"), "application/pdf");
  // One "_" for the accented letter and each double quote; the blank kept; the whole name encoded.
  EXPECT_EQ(answer.header("Content-Disposition"),
            "attachment; filename=\"caf_ _menu_.pdf\"; filename*=UTF-8''caf%C3%A9%20%22menu%22.pdf");
  // Every miss is the same 404.
  for (const std::string& query : std::vector<std::string>{fmt::format("id={}", kOther), std::string("id=00112233AABBCCDD"),
                                  std::string("id=0011"), std::string(""), fmt::format("id={}x", kId),
                                  fmt::format("id={}&id={}", kOther, kId)}) {
    const auto miss = get(query);
    EXPECT_EQ(miss.status, 404) << query;
    EXPECT_EQ(miss.body, "Not found\n") << query;
  }
}

TEST_F(PhoneOutbox, DoneOnceThenGone) {
  const std::string body = fmt::format(R"({{"id":"{}"}})", kId);
  // Marked as coming from this computer, Done answers ok with a test flag and both cards stay.
  const PhoneReply tested = done(body, true);
  EXPECT_EQ(tested.body, R"({"ok":true,"test":true})");
  EXPECT_EQ(phone_outbox::read_outbox(home.data).size(), 2u);

  // The real Done removes the card and its folder but leaves the other card alone, so a second
  // Done for the same id finds nothing and answers false.
  EXPECT_EQ(done(body).body, R"({"ok":true})");
  const auto left = phone_outbox::read_outbox(home.data);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, kOther);
  EXPECT_FALSE(std::filesystem::exists(home.data / "phone-outbox" / std::string(kId)));
  EXPECT_EQ(done(body).body, R"({"ok":false})");
  // An empty body, a missing id, a short id, a non-hex digit and a number in place of a string all
  // get the same plain refusal, without touching the remaining card.
  for (const char* bad : {"", "{}", R"({"id":"0011"})", R"({"id":"00112233aabbccdz"})", R"({"id":7})"})
    EXPECT_EQ(done(bad).body, R"({"ok":false})") << bad;
  EXPECT_EQ(phone_outbox::read_outbox(home.data).size(), 1u);
}

}  // namespace
}  // namespace tamlix::phone
