/*
 * Checks three things in turn: the exact text of each push request built from a note, the signed
 * provider token that authorizes requests, and the sending itself. The sending tests write a phone
 * config into a temporary folder, let apns_send_all read it back, and then compare its report
 * lines with the requests a local push service recorded. The token cache, BADGE_DIRTY and the
 * timer alarms belong to the process and not to a data folder, so they outlive a test. The fixture
 * therefore resets the first two before each test, and the alarm test clears its own alarms at the
 * end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/p256.hpp"
#include "core/text.hpp"
#include "dispatch/phone_settings.hpp"
#include "phone_apns/apns_notes.hpp"
#include "phone_apns/phone_apns.hpp"
#include "support/push_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone_apns {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Text that does not decode turns into a readable marker, so a bad token shows up as a failed
// comparison and not as an access to an empty result.
std::string b64u_text(const std::string& part) { return core::base64url_decode(part).value_or("(not base64url)"); }

// A JWS compact token taken apart: its header and claims as text, and
// whether its signature is the point's.
struct Jws {
  std::string header, claims, input, signature;
  // Splits at the first and the last dot. For "h.c.s" these are at 1 and 3, so the claims are the
  // one character from position 2. With fewer than two dots every field stays empty, and the
  // comparisons in the tests fail without an exception.
  explicit Jws(std::string_view token) {
    const auto a = token.find('.'), b = token.rfind('.');
    if (a == std::string_view::npos || a == b) return;
    input = std::string(token.substr(0, b));
    header = b64u_text(std::string(token.substr(0, a)));
    claims = b64u_text(std::string(token.substr(a + 1, b - a - 1)));
    signature = b64u_text(std::string(token.substr(b + 1)));
  }
  // A JWS signature covers the encoded header and claims with the dot between them, so the check
  // uses input as it stood in the token and not the decoded texts.
  bool signed_by(const std::string& point) const { return core::es256_verify(point, input, signature); }
};

TEST(ApnsPayload, EachNoteBecomesItsRequestsWithKeysInOrder) {
  // One note with the push type, priority and body expected of each request, in sending order.
  // Bodies are compared as plain text, so a change in key order or escaping fails the test even
  // when the JSON means the same.
  struct Case {
    ApnsNote note;
    std::vector<std::tuple<std::string, int, std::string>> pushes;
  };
  // Most notes give one request. Read{0} gives two: an alert that sets the badge to 0, then a
  // background push carrying the clear flag. Read{3} has a badge to show and nothing to clear, so
  // it stays at one. Background pushes carry no alert or sound and go out at priority 5.
  const std::vector<Case> cases = {
      {Line{"Dovrin · 2 new", "all \"done\"", 2, "t-9"},
       {{"alert", 10,
         R"({"aps":{"alert":{"title":"Dovrin · 2 new","body":"all \"done\""},"sound":"pavok-ding-rolled.wav","badge":2,"thread-id":"dovrin"},"tamlix":{"open":"chat","id":"t-9","workspace":"ws"}})"}}},
      {Read{3}, {{"alert", 5, R"({"aps":{"badge":3}})"}}},
      {Read{0},
       {{"alert", 5, R"({"aps":{"badge":0}})"},
        {"background", 5, R"({"aps":{"content-available":1},"tamlix":{"clear":true}})"}}},
      {TimerRing{7, "Timer", "tea"},
       {{"alert", 10,
         R"({"aps":{"alert":{"title":"Timer","body":"tea"},"sound":"timer-ring-long.wav","thread-id":"dovrin-timer","category":"TAMLIX_TIMER","interruption-level":"time-sensitive"},"tamlix":{"open":"chat","timer":7,"workspace":"ws"}})"}}},
      {TimerStop{{4, 5}},
       {{"background", 5, R"({"aps":{"content-available":1},"tamlix":{"timer_stop":[4,5],"workspace":"ws"}})"}}},
      {TimerSync{{{"tea", "Tea", 4, 1700000000}}, {4}},
       {{"background", 5,
         R"({"aps":{"content-available":1},"tamlix":{"timers":[{"id":4,"label":"tea","name":"Tea","firesAt":1700000000}],"ringing":[4],"workspace":"ws"}})"}}},
  };
  for (const Case& c : cases) {
    const auto pushes = apns_payload(c.note, "ws");
    // The loop below indexes the expected list by the actual one's positions, so a differing size
    // has to end the test here.
    ASSERT_EQ(pushes.size(), c.pushes.size()) << note_debug_text(c.note);
    for (std::size_t i = 0; i < pushes.size(); ++i) {
      EXPECT_EQ(pushes[i].push_type, std::get<0>(c.pushes[i])) << note_debug_text(c.note);
      EXPECT_EQ(pushes[i].priority, std::get<1>(c.pushes[i])) << note_debug_text(c.note);
      EXPECT_EQ(pushes[i].body, std::get<2>(c.pushes[i])) << note_debug_text(c.note);
    }
  }
  // This visible alert is built apart from apns_payload, whose answer to TimerStop holds the
  // background push alone. The sender adds it for a phone that has its own alarm for the timer.
  EXPECT_EQ(timer_stopped_alert({4}, "ws").body,
            R"({"aps":{"alert":{"title":"Timer stopped"},"mutable-content":1,"thread-id":"dovrin-timer"},"tamlix":{"timer_stop":[4],"workspace":"ws"}})");
  EXPECT_EQ(note_debug_text(Line{"a", "b", 1, "c"}), R"(Line { title: "a", body: "b", unread: 1, id: "c" })");
  // The workspace id is the first 16 hex digits of a SHA-256 over a fixed prefix and the link
  // token, so the token itself does not appear in a push body.
  EXPECT_EQ(phone_workspace_id("abc"), core::sha256_hex("tamlix-workspace:abc").substr(0, 16));
}

// A push key as phone_apns_add keeps it, and its public point for checking signatures.
struct PushKey {
  // Must stay declared above key: members are initialized in order of declaration, and key encodes
  // this secret.
  core::P256Secret secret = *core::new_p256_key();
  dispatch::ApnsKey key{"ABCDE12345", core::base64url_encode(secret.view()), std::string("TEAM000001")};
  std::string point() const { return core::p256_public_of(secret); }
};

TEST(ApnsToken, SignedOnceForFortyMinutesAndMadeAgainAfter) {
  dispatch::clear_apns_token_cache();
  PushKey k;
  // A fixed time keeps the claims predictable. The token's issue time is the time handed in, so no
  // real clock is needed.
  const std::int64_t t = 1'800'000'000;
  auto first = provider_token(k.key, "TEAM000001", t);
  ASSERT_TRUE(first) << first.error();
  const Jws jws(*first);
  EXPECT_EQ(jws.header, R"({"alg":"ES256","kid":"ABCDE12345"})");
  EXPECT_EQ(jws.claims, R"({"iss":"TEAM000001","iat":1800000000})");
  EXPECT_TRUE(jws.signed_by(k.point()));
  // One second short of 40 minutes (2400 s) the same text comes back. A token signed at this
  // moment would carry iat 1800002399, so equality shows that the first one was reused.
  EXPECT_EQ(provider_token(k.key, "TEAM000001", t + 2399).value_or(""), *first);
  // The team is written into the claims, so a token cached for one team must not be handed out for
  // another, even with the same key and well inside the 40 minutes.
  auto other_team = provider_token(k.key, "TEAM000002", t + 10);
  ASSERT_TRUE(other_team);
  EXPECT_NE(*other_team, *first);
  // At exactly 2400 s the token counts as too old, so the limit itself already belongs to the
  // renewal side.
  auto renewed = provider_token(k.key, "TEAM000001", t + 2400);
  ASSERT_TRUE(renewed);
  EXPECT_NE(*renewed, *first);
  EXPECT_EQ(Jws(*renewed).claims, R"({"iss":"TEAM000001","iat":1800002400})");
  // A new key empties the cache: the next token is signed afresh.
  dispatch::clear_apns_token_cache();
  // This is one second after the renewal, when the renewed token would still be reused. The
  // different text can therefore come from nothing but the clearing.
  auto after_clear = provider_token(k.key, "TEAM000001", t + 2401);
  ASSERT_TRUE(after_clear);
  EXPECT_NE(*after_clear, *renewed);
}

TEST(ApnsToken, ShortKeysArePaddedAndOthersRefused) {
  dispatch::clear_apns_token_cache();
  // A scalar with a leading zero byte, stored without it.
  std::string scalar = std::string(1, '\0') + *core::random_bytes(31);
  auto secret = core::p256_secret_of(scalar);
  ASSERT_TRUE(secret);
  // The key names no team here. The token is still made, with the team passed to provider_token.
  dispatch::ApnsKey short_key{"ABCDE12345", core::base64url_encode(scalar.substr(1)), std::nullopt};
  auto token = provider_token(short_key, "T", 100);
  ASSERT_TRUE(token) << token.error();
  EXPECT_TRUE(Jws(*token).signed_by(core::p256_public_of(*secret)));
  // Four refusals with one error: 23 bytes are too few, 33 are more than a P-256 scalar holds, 32
  // zero bytes have the right length but zero is not a valid private scalar, and "@@@" is not
  // base64url.
  for (const std::string& bad :
       {core::base64url_encode(std::string(23, '\x01')), core::base64url_encode(std::string(33, '\x01')),
        core::base64url_encode(std::string(32, '\0')), std::string("@@@")}) {
    dispatch::ApnsKey key{"ZZZZZ12345", bad, std::nullopt};
    auto refused = provider_token(key, "T", 100);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "bad key");
  }
}

// A device token of one repeated character. Report lines show its first eight characters, so
// token_of('a') appears as "aaaaaaaa…".
std::string token_of(char c) { return std::string(64, c); }

class ApnsSend : public ::testing::Test {
 protected:
  // Declared first because data and apple take their paths from it, and destroyed last, after the
  // push service that was given its folder.
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  test::PushService apple{tmp.path(), {"api.push.apple.com", "api.sandbox.push.apple.com"}};
  PushKey k;

  void SetUp() override {
    // Each test makes a new PushKey under the same key id, so a token left over from an earlier
    // test could carry a signature this test's key does not match.
    dispatch::clear_apns_token_cache();
    BADGE_DIRTY.store(false);
  }
  // Replaces the whole stored config. A failed ASSERT here leaves this helper but not the calling
  // test, which then runs on with the failure recorded.
  void write_config(const std::vector<ApnsDevice>& devices, bool with_key = true) {
    dispatch::PhoneConfig config;
    config.enabled = true;
    config.token = "linktoken";
    if (with_key) config.apns_key = k.key;
    for (const auto& d : devices) config.apns.push_back(core::json::to_value(d));
    ASSERT_TRUE(dispatch::write_phone_config(data, config));
  }
  // Reads the devices back from disk, so a removal is seen only if it was saved. The first letter
  // is enough to tell the test tokens apart.
  std::vector<std::string> tokens() const {
    std::vector<std::string> out;
    for (const auto& d : apns_devices(dispatch::read_phone_config(data).apns)) out.push_back(d.token.substr(0, 1));
    return out;
  }
};

TEST_F(ApnsSend, EveryIphoneIsToldAndThoseAppleCallsGoneAreRemoved) {
  // Phone c belongs to a team other than the key's. Phones b and d have two different words for
  // their environment, and neither is "production".
  write_config({{token_of('a'), "production", "TEAM000001", "com.tamlix.phone", 1},
                {token_of('b'), "development", "TEAM000001", "com.tamlix.phone", 2},
                {token_of('c'), "production", "TEAM000009", "com.tamlix.phone", 3},
                {token_of('d'), "sandbox", "TEAM000001", "com.tamlix.phone", 4},
                {token_of('e'), "production", "TEAM000001", "com.tamlix.phone", 5}});
  // There is no answer listed for c because no request for it is expected. Phones d and e both get
  // status 400 and differ in the reason alone.
  apple.answer({{{"path", "/3/device/" + token_of('a')}, {"status", 200}},
                {{"path", "/3/device/" + token_of('b')}, {"status", 410}, {"body", R"({"reason":"Unregistered"})"}},
                {{"path", "/3/device/" + token_of('d')}, {"status", 400}, {"body", R"({"reason":"BadDeviceToken"})"}},
                {{"path", "/3/device/" + token_of('e')}, {"status", 400}, {"body", R"({"reason":"BadPriority"})"}}});
  const std::int64_t now = core::unix_now_secs();

  const auto lines = apns_send_all(data, Line{"Dovrin", "hi", 1, "t-1"}, now);

  // Each phone gets one line in the order of the config, including the one that was skipped and
  // the ones removed afterwards.
  EXPECT_EQ(lines, (std::vector<std::string>{"aaaaaaaa…: sent", "bbbbbbbb…: Apple said 410 Unregistered",
                                             "cccccccc…: the key is another team's",
                                             "dddddddd…: Apple said 400 BadDeviceToken",
                                             "eeeeeeee…: Apple said 400 BadPriority"}));
  // Status 410 Unregistered and the reason BadDeviceToken remove a phone. BadPriority keeps e
  // although its status is 400 as well, and c stays because another team's key says nothing about
  // its token.
  EXPECT_EQ(tokens(), (std::vector<std::string>{"a", "c", "e"}));
  // One accepted message is enough to mark the badge, whatever the other phones answered.
  EXPECT_TRUE(BADGE_DIRTY.load());

  const auto requests = apple.requests();
  // Five phones less c, which was turned away before a request was made.
  ASSERT_EQ(requests.size(), 4u);
  const auto& first = requests[0];
  EXPECT_EQ(first["version"], "2.0");
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(first["authority"], "api.push.apple.com");
  EXPECT_EQ(first["path"], "/3/device/" + token_of('a'));
  EXPECT_EQ(first["headers"]["apns-topic"], "com.tamlix.phone");
  EXPECT_EQ(first["headers"]["apns-push-type"], "alert");
  EXPECT_EQ(first["headers"]["apns-priority"], "10");
  // An expiration of 0 tells Apple to try the delivery once and not to store it for later.
  EXPECT_EQ(first["headers"]["apns-expiration"], "0");
  EXPECT_FALSE(first["headers"].contains("apns-collapse-id"));
  const std::string body = *core::base64_decode(first["body"].get<std::string>());
  // The service records bodies in base64. The expected text uses the workspace id derived from the
  // link token that write_config stored.
  EXPECT_EQ(body, apns_payload(Line{"Dovrin", "hi", 1, "t-1"}, phone_workspace_id("linktoken"))[0].body);
  const std::string auth = first["headers"]["authorization"];
  ASSERT_TRUE(auth.starts_with("bearer "));
  // Skips the seven characters of "bearer " to reach the token itself.
  const Jws jws(auth.substr(7));
  EXPECT_EQ(jws.claims, fmt::format(R"({{"iss":"TEAM000001","iat":{}}})", now));
  EXPECT_TRUE(jws.signed_by(k.point()));
  // "development" and any other word go to the sandbox; one token served every phone.
  EXPECT_EQ(requests[1]["authority"], "api.sandbox.push.apple.com");
  EXPECT_EQ(requests[2]["authority"], "api.sandbox.push.apple.com");
  for (const auto& r : requests) EXPECT_EQ(r["headers"]["authorization"], auth);
}

TEST_F(ApnsSend, TheBadgeAfterAReadGoesOnlyAfterAnAcceptedMessage) {
  write_config({{token_of('a'), "production", "TEAM000001", "com.tamlix.phone", 1}});
  // The path is the start of a request's path here, so this one answer serves every device.
  apple.answer({{{"path", "/3/device/"}, {"status", 200}}});
  const std::int64_t now = core::unix_now_secs();
  // BADGE_DIRTY is still false, so there is no badge to take away and the read costs no request.
  EXPECT_TRUE(apns_send_all(data, Read{0}, now).empty());
  EXPECT_TRUE(apple.requests().empty());
  EXPECT_EQ(apns_send_all(data, Line{"Dovrin", "hi", 1, ""}, now), std::vector<std::string>{"aaaaaaaa…: sent"});
  // The accepted message raised the flag, and Read{0} now sends its two requests to the one phone,
  // hence two equal lines. That also lowers the flag, so the same note sends nothing the next
  // time.
  EXPECT_EQ(apns_send_all(data, Read{0}, now),
            (std::vector<std::string>{"aaaaaaaa…: sent", "aaaaaaaa…: sent"}));
  EXPECT_TRUE(apns_send_all(data, Read{0}, now).empty());
  const auto requests = apple.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1]["headers"]["apns-push-type"], "alert");
  EXPECT_EQ(requests[1]["headers"]["apns-priority"], "5");
  EXPECT_EQ(requests[2]["headers"]["apns-push-type"], "background");
}

TEST_F(ApnsSend, TimersHonourThePhonesOwnAlarms) {
  write_config({{token_of('a'), "production", "TEAM000001", "com.tamlix.phone", 1},
                {token_of('b'), "production", "TEAM000001", "com.tamlix.phone", 2}});
  apple.answer({{{"path", "/3/device/"}, {"status", 200}}});
  // Phone a has set its own alarm for timer 7, so a ring push would make it ring twice. Phone b
  // has none and depends on the push.
  set_timer_alarms(token_of('a'), {7});
  set_timer_alarms(token_of('b'), {});
  const std::int64_t now = core::unix_now_secs();
  EXPECT_EQ(apns_send_all(data, TimerRing{7, "Timer", "tea"}, now),
            (std::vector<std::string>{"aaaaaaaa…: rings by its own alarm", "bbbbbbbb…: sent"}));
  // Phone a gets the background push and then the visible "Timer stopped" alert, because it holds
  // an alarm of its own. For b the background push is enough. With the one ring push to b that
  // makes four requests.
  EXPECT_EQ(apns_send_all(data, TimerStop{{7}}, now),
            (std::vector<std::string>{"aaaaaaaa…: sent", "aaaaaaaa…: sent", "bbbbbbbb…: sent"}));
  const auto requests = apple.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The first recorded request is b's, since a was reported without a request.
  EXPECT_EQ(requests[0]["path"], "/3/device/" + token_of('b'));
  // The collapse id carries the timer's number, so Apple can replace an earlier ring of the same
  // timer on the phone.
  EXPECT_EQ(requests[0]["headers"]["apns-collapse-id"], "tamlix-timer-7");
  EXPECT_EQ(requests[1]["headers"]["apns-push-type"], "background");
  EXPECT_EQ(requests[2]["headers"]["apns-push-type"], "alert");
  EXPECT_FALSE(requests[2]["headers"].contains("apns-collapse-id"));
  EXPECT_EQ(*core::base64_decode(requests[2]["body"].get<std::string>()),
            timer_stopped_alert({7}, phone_workspace_id("linktoken")).body);
  // Alarms are kept by device token outside the data folder. Without this, a later test using the
  // same token would still find them.
  set_timer_alarms(token_of('a'), {});
}

TEST_F(ApnsSend, NoKeyOrNoPhoneSendsNothingAndNoAnswerIsStatusZero) {
  // First a key without phones, then a phone without a key. Either way the result is an empty list
  // and not an error line.
  write_config({});
  EXPECT_TRUE(apns_send_all(data, Line{"Dovrin", "hi", 0, ""}, 1).empty());
  write_config({{token_of('a'), "production", "TEAM000001", "com.tamlix.phone", 1}}, false);
  EXPECT_TRUE(apns_send_all(data, Line{"Dovrin", "hi", 0, ""}, 1).empty());
  EXPECT_TRUE(apple.requests().empty());
  write_config({{token_of('a'), "production", "TEAM000001", "com.tamlix.phone", 1}});
  // Points push connections at a local port where no service is expected. Without an HTTP answer
  // the status is 0 and the reason empty, which leaves the blank at the end of the report line.
  test::ScopedEnv nowhere("TAMLIX_PUSH_CONNECT_TO", "127.0.0.1:1");
  EXPECT_EQ(apns_send_all(data, Line{"Dovrin", "hi", 0, ""}, 1),
            std::vector<std::string>{"aaaaaaaa…: Apple said 0 "});
  // A failed connection says nothing about the device token, so the phone has to stay in the
  // config.
  EXPECT_EQ(tokens(), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace tamlix::phone_apns
