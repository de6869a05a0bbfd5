#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "dispatch/phone_settings.hpp"
#include "core/p256.hpp"
#include "phone_push/web_push.hpp"
#include "support/push_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone_push {
namespace {

namespace fs = std::filesystem;
using core::P256Secret;
using core::p256_public_of;
using core::p256_secret_of;
using test::TempDir;

// The result is dereferenced unchecked, so pass only text known to decode.
std::string b64u(std::string_view text) { return *decode_base64url(text); }

// ASSERT macros need a function returning void, so a bad key is reported with EXPECT and an empty
// secret is returned to let the test go on.
P256Secret secret_of(std::string_view bytes) {
  auto key = p256_secret_of(bytes);
  EXPECT_TRUE(key.has_value());
  return key.value_or(P256Secret{});
}

TEST(WebPushKeys, Base64urlIsReadLooselyAndTheVapidKeyChecked) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // Outer whitespace and missing padding are accepted, but + and / belong to the standard alphabet
  // and are refused. A single character carries 6 bits, too few for one byte. "-_8" is 62, 63, 60,
  // whose first 16 bits are fb ff.
  for (const Case& c : std::vector<Case>{{"AQID", std::string("\x01\x02\x03")},
                                         {"  AQI=\n", std::string("\x01\x02")},
                                         {"AQ==", std::string("\x01")},
                                         {"-_8", std::string("\xfb\xff")},
                                         {"A+/=", std::nullopt},
                                         {"A", std::nullopt}}) {
    auto got = decode_base64url(c.text);
    if (c.bytes) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), "not base64url");
    }
  }
  const std::string vapid = "yfVZwWD-o47AYiE3JiSTS1eTXI3EAvpf7ABIyTK-sGu";
  const std::string pub = "BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8";
  EXPECT_EQ(vapid_public_key(vapid).value_or(""), pub);
  // A key pasted with a leading space and padding must still give the same public key.
  EXPECT_EQ(vapid_public_key(" " + vapid + "==").value_or(""), pub);
  EXPECT_EQ(parse_vapid_key(core::base64url_encode(std::string(32, '\0'))).error(),
            "the VAPID key in phone.json is not a P-256 key");
  // "AQID" decodes well but to 3 bytes, where a P-256 secret has 32, so the error differs from the
  // one for text that can't be decoded.
  EXPECT_EQ(parse_vapid_key("AQID").error(), "the VAPID key in phone.json is not a P-256 key");
  EXPECT_EQ(parse_vapid_key("@@").error(), "not base64url");
}

TEST(WebPushKeys, OnlyTheKnownServicesHostsAreSentTo) {
  struct Case {
    std::string endpoint;
    std::optional<std::string> host;
  };
  // The host is compared after parsing and lowercasing, and the scheme must be https with no
  // foreign port. In the rows with ?, # and @ the host really connected to is evil.example,
  // although the known name stands in the text, so a plain substring or suffix match would be
  // wrong.
  for (const Case& c : std::vector<Case>{
           {"https://fcm.googleapis.com/fcm/send/abc", "fcm.googleapis.com"},
           {"https://web.push.apple.com/QGu", "web.push.apple.com"},
           {"https://updates.push.services.mozilla.com/wpush/v2/x", "updates.push.services.mozilla.com"},
           {"https://wns2-par02p.notify.windows.com/w/?token=x", "wns2-par02p.notify.windows.com"},
           {"https://FCM.googleapis.com/x", "fcm.googleapis.com"},
           {"http://fcm.googleapis.com/x", std::nullopt},
           {"https://evilfcm.googleapis.com.example/x", std::nullopt},
           {"https://xfcm.googleapis.com/x", std::nullopt},
           {"https://evil.example?.fcm.googleapis.com/x", std::nullopt},
           {"https://evil.example#.fcm.googleapis.com", std::nullopt},
           {"https://fcm.googleapis.com@evil.example/x", std::nullopt},
           {"https://fcm.googleapis.com:8443/x", std::nullopt},
           {"https:///x", std::nullopt},
       }) {
    EXPECT_EQ(known_push_host(c.endpoint), c.host) << c.endpoint;
  }
}

TEST(WebPushMessage, TheKnownExampleEncryptsToItsPublishedBody) {
  // RFC 8291 section 5.
  const P256Secret once = secret_of(b64u("yfVZwWD-o47AYiE3JiSTS1eTXI3EAvpf7ABIyTK-sGu"));
  // Arguments are the text, the phone's public key, its auth secret, the salt and the sender's
  // one-use key. With the salt and key fixed the output is the same each run, so it can be
  // compared whole.
  auto body = encrypt_push_body(
      "When I grow up, I want to be a watermelon",
      b64u("BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4"),
      b64u("BTBZMqHH6r4Tts7J_aSIgg"), b64u("DGv6ra1nlYgDCS1FRnbzlw"), once);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(core::base64url_encode(*body),
            "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6"
            "PBru3jl7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN");
  for (std::size_t n : {0u, 1u, 180u, 3000u}) {
    auto sized = encrypt_push_body(std::string(n, 'x'), b64u("BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4"),
                                   b64u("BTBZMqHH6r4Tts7J_aSIgg"), std::string(16, 's'), once);
    ASSERT_TRUE(sized);
    // The overhead is constant: 16 bytes of salt, 4 of record size, 1 of key length, 65 of public
    // key, 1 delimiter and 16 of tag make 103. An empty text therefore gives 103 bytes and one of
    // 180 gives 283.
    EXPECT_EQ(sized->size(), n + 103);
  }
  std::string off = b64u("BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4");
  // Byte 64 is the last of the 65-byte point, the low end of Y. Length and prefix stay right, so
  // only a check that the point lies on the curve can refuse it.
  off[64] ^= 1;
  EXPECT_EQ(encrypt_push_body("x", off, std::string(16, 'a'), std::string(16, 's'), once).error(), "bad phone key");
}

// A subscriber: the page's key pair and auth secret, as its browser keeps them.
struct Subscriber {
  P256Secret key = *core::new_p256_key();
  std::string auth = *core::random_bytes(16);
  // Only the public half of the key leaves the subscriber; the secret half stays here for open()
  // to decrypt with. The final 1 is the time the subscription was saved.
  PushSub sub(const std::string& endpoint) const {
    return {endpoint, core::base64url_encode(p256_public_of(key)), core::base64url_encode(auth), 1};
  }
};

class WebPushSend : public ::testing::Test {
 protected:
  // Declared first because data and service are built from its path, and members are initialised
  // in declaration order.
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  test::PushService service{tmp.path(), {"fcm.googleapis.com", "web.push.apple.com", "updates.push.services.mozilla.com"}};
  const std::string vapid = core::base64url_encode(p256_secret_of(*core::random_bytes(32)).value_or(P256Secret{}).view());

  // Builds the config from scratch, so a second call replaces the earlier subscriptions instead of
  // adding to them.
  void write_config(const std::vector<PushSub>& subs, bool with_vapid = true) {
    dispatch::PhoneConfig config;
    config.enabled = true;
    if (with_vapid) config.vapid = vapid;
    for (const PushSub& s : subs) config.push.push_back(core::json::to_value(s));
    ASSERT_TRUE(dispatch::write_phone_config(data, config));
  }
  std::vector<std::string> endpoints() const {
    std::vector<std::string> out;
    // Read back from disk, so this shows what a send left in the config, in stored order.
    for (const PushSub& s : push_subscriptions(dispatch::read_phone_config(data).push)) out.push_back(s.endpoint);
    return out;
  }
  // What the subscriber reads of a request, opened by an independent implementation.
  nlohmann::json open(const nlohmann::json& request, const Subscriber& who) const {
    core::Command c;
    c.program = "/usr/bin/python3";
    // The subscriber's secrets go in as arguments and the request as JSON on standard input. On
    // failure the test is marked failed and a null value returned.
    c.args = {(fs::path(test::source_dir()) / "tests/phone_push/open_push.py").string(),
              core::base64url_encode(who.key.view()), core::base64url_encode(who.auth)};
    c.input = nlohmann::json{{"body", request["body"]}, {"authorization", request["headers"]["authorization"]}}.dump();
    auto run = core::run_command_bytes(c, "open_push", 60);
    EXPECT_TRUE(run && run->success) << (run ? run->err : run.error());
    return run && run->success ? nlohmann::json::parse(run->out) : nlohmann::json();
  }
};

TEST_F(WebPushSend, SubscriberDecryptsTheSignedMessageAndGoneOnesAreDropped) {
  Subscriber phone, gone_phone, lost_phone, other;
  // Takes the same one-bit change as above, so that one subscription in the list fails at
  // encryption and the ones after it must still be served.
  PushSub bad_key = other.sub("https://fcm.googleapis.com/fcm/send/badkey");
  std::string point = b64u(bad_key.p256dh);
  point[64] ^= 1;
  bad_key.p256dh = core::base64url_encode(point);
  write_config({phone.sub("https://fcm.googleapis.com/fcm/send/phone"),
                gone_phone.sub("https://web.push.apple.com/gone"),
                other.sub("http://fcm.googleapis.com/fcm/send/plain"), bad_key,
                lost_phone.sub("https://updates.push.services.mozilla.com/wpush/v2/lost"),
                other.sub("https://evil.example?x=.fcm.googleapis.com/")});
  // Only these two paths get a special status; the phone's endpoint gets the service's usual 201.
  service.answer({{{"path", "/gone"}, {"status", 410}}, {{"path", "/wpush/v2/lost"}, {"status", 404}}});
  const std::string payload = R"({"unread":2,"title":"Dovrin · 2 new","body":"hello there"})";
  const std::int64_t now = core::unix_now_secs();

  auto results = send_web_push(data, payload, now);

  // Each subscription yields one result, in config order, refused ones included. That order is
  // what the indexes below rely on.
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0].first, "fcm.googleapis.com");
  // An outcome holds the HTTP status when a request was made, or a sentence when the push was
  // refused before sending.
  EXPECT_EQ(results[0].second, PushOutcome(201));
  EXPECT_EQ(results[1].second, PushOutcome(410));
  EXPECT_EQ(results[2].second, PushOutcome(std::unexpected("not https")));
  EXPECT_EQ(results[3].second, PushOutcome(std::unexpected("bad phone key")));
  EXPECT_EQ(results[4].second, PushOutcome(404));
  EXPECT_EQ(results[5].second, PushOutcome(std::unexpected("that isn't a push service this computer sends to")));
  // Only the 404 and 410 subscriptions are dropped. Those refused on this side were never declared
  // gone by a service, so they stay.
  EXPECT_EQ(endpoints(), (std::vector<std::string>{"https://fcm.googleapis.com/fcm/send/phone",
                                                    "http://fcm.googleapis.com/fcm/send/plain", bad_key.endpoint,
                                                    "https://evil.example?x=.fcm.googleapis.com/"}));

  const auto requests = service.requests();
  // Six subscriptions less the plain http one, the bad key and the unknown host leave three
  // requests.
  ASSERT_EQ(requests.size(), 3u);
  const auto& first = requests[0];
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(first["path"], "/fcm/send/phone");
  // 86400 seconds let the service hold the message for one day while the phone is unreachable.
  EXPECT_EQ(first["headers"]["ttl"], "86400");
  EXPECT_EQ(first["headers"]["urgency"], "high");
  EXPECT_EQ(first["headers"]["content-encoding"], "aes128gcm");
  EXPECT_EQ(first["headers"]["content-type"], "application/octet-stream");
  const nlohmann::json seen = open(first, phone);
  EXPECT_EQ(seen["payload"], payload);
  EXPECT_EQ(seen["rs"], 4096);
  EXPECT_EQ(seen["header"], R"({"typ":"JWT","alg":"ES256"})");
  EXPECT_EQ(seen["claims"]["aud"], "https://fcm.googleapis.com");
  // The token runs 12 hours from the time passed in, within the 24 hours that VAPID allows.
  EXPECT_EQ(seen["claims"]["exp"], now + 43200);
  EXPECT_TRUE(seen["claims"]["sub"].get<std::string>().starts_with("https://"));
  EXPECT_EQ(seen["claims"].begin().key(), "aud");
  EXPECT_TRUE(seen["signed"]);
  // The public key sent along must match the secret in the config, or the service could not tie
  // the signature to the subscription.
  EXPECT_EQ(seen["key"], vapid_public_key(vapid).value_or(""));
  // The second message is for its own subscriber's key, under the service's own audience.
  EXPECT_EQ(open(requests[1], gone_phone)["claims"]["aud"], "https://web.push.apple.com");

  // No work file stays behind, and none was ever a link or readable by others.
  EXPECT_TRUE(fs::is_empty(data / "phone"));
}

TEST_F(WebPushSend, NothingGoesWithoutAVapidKeyAndAServiceThatDoesNotAnswerKeepsItsSubscription) {
  Subscriber phone;
  write_config({phone.sub("https://fcm.googleapis.com/fcm/send/phone")}, false);
  // Without a key the list of results is empty, rather than holding an error per subscription.
  EXPECT_TRUE(send_web_push(data, "{}", core::unix_now_secs()).empty());
  EXPECT_TRUE(service.requests().empty());

  write_config({phone.sub("https://fcm.googleapis.com/fcm/send/phone")});
  // Nothing listens on port 1: curl gets no answer and writes 000.
  test::ScopedEnv nowhere("TAMLIX_PUSH_CONNECT_TO", "127.0.0.1:1");
  auto results = send_web_push(data, "{}", core::unix_now_secs());
  ASSERT_EQ(results.size(), 1u);
  // No answer is the value 0, not an error sentence, because the push was tried.
  EXPECT_EQ(results[0].second, PushOutcome(0));
  // Silence may pass, so it must not cost the phone its subscription as a 404 or 410 does.
  EXPECT_EQ(endpoints().size(), 1u);
}

TEST(WebPushConnect, OnlyALoopbackAddressRedirectsThePushes) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> used;
  };
  // An override counts only when its host is the local machine and its port is a non-empty run of
  // digits. Otherwise it is ignored as if unset, so pushes can't be led to another computer.
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt},
                                         {"127.0.0.1:8443", "127.0.0.1:8443"},
                                         {"localhost:9", "localhost:9"},
                                         {"10.0.0.2:443", std::nullopt},
                                         {"push.example:443", std::nullopt},
                                         {"127.0.0.1:", std::nullopt},
                                         {"127.0.0.1:44x", std::nullopt}}) {
    test::ScopedEnv env("TAMLIX_PUSH_CONNECT_TO", c.value);
    EXPECT_EQ(push_connect_to(), c.used) << c.value.value_or("(unset)");
  }
}

TEST(WebPushStore, SubscriptionsKeepOnePerEndpointNewestLastSixAtMost) {
  TempDir tmp;
  const fs::path data = tmp.path();
  // Seven saves against a limit of six push out the oldest, 0.
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(save_push_subscription(data, {fmt::format("https://fcm.googleapis.com/{}", i), "k", "a", i}));
  // Saving a known endpoint removes the old entry and appends the new one, so 3 moves from the
  // middle to the end and nothing else is lost.
  ASSERT_TRUE(save_push_subscription(data, {"https://fcm.googleapis.com/3", "k2", "a2", 9}));
  const auto subs = push_subscriptions(dispatch::read_phone_config(data).push);
  std::vector<std::string> ends;
  for (const auto& s : subs) ends.push_back(s.endpoint.substr(27));
  EXPECT_EQ(ends, (std::vector<std::string>{"1", "2", "4", "5", "6", "3"}));
  EXPECT_EQ(subs.back().p256dh, "k2");
  EXPECT_EQ(subs.back().at, 9);
  // The config can hold the VAPID secret and the phones' auth secrets, so only its owner may read
  // it.
  EXPECT_EQ(test::mode_of(dispatch::phone_config_path(data)) & 0777, 0600u);
}

}  // namespace
}  // namespace tamlix::phone_push
