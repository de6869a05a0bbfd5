// What a phone registers over the real link: the push key and a Web Push
// subscription (whose hello reaches the loopback push service and opens with
// the phone's own key), an iPhone, a read on the phone, a Live Activity's
// turn, and the link noting when the phone itself used it.
#include "phone/push_routes.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/crypto.hpp"
#include "core/events.hpp"
#include "core/p256.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "dispatch/phone_settings.hpp"
#include "phone/phone_client.hpp"
#include "phone_apns/phone_apns.hpp"
#include "phone_apns/reply_push.hpp"
#include "phone_push/web_push.hpp"
#include "reports/read_marks.hpp"
#include "support/push_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

namespace fs = std::filesystem;

// The phone's browser: its key pair and auth secret.
struct Subscriber {
  // Each Subscriber makes its own key pair and 16-byte secret, so a push sealed for one cannot be
  // opened with another's.
  core::P256Secret key = *core::new_p256_key();
  std::string auth = *core::random_bytes(16);
  // The JSON a browser gives for a subscription: only the public point and the auth secret leave
  // the phone, both in base64url.
  Json body(const std::string& endpoint) const {
    return Json{{"endpoint", endpoint},
                {"keys", {{"p256dh", core::base64url_encode(core::p256_public_of(key))}, {"auth", core::base64url_encode(auth)}}}};
  }
};

// Each test gets its own data folder and a running link with no phones registered. Requests go
// over a real loopback socket, so the link's routing and its view of where a request comes from
// are tested along with the handlers.
class PhonePushRoutes : public ::testing::Test {
 protected:
  PhonePushRoutes() {
    host->ready = true;
    port = test::start_test_link(home.data, home.tmp.path(), token, host);
  }
  // Stops the link before home is destroyed, as its handlers read and write files there.
  ~PhonePushRoutes() override { test::stop_test_link(); }
  // below is the path after the token. Each line in extra must end with its own \r\n, because the
  // Content-Length line follows directly. The length is sent even for an empty body, as 0.
  test::WireAnswer call(const std::string& method, std::string_view below, const std::string& body = "",
                        const std::string& extra = "") {
    return test::send_request(
        port, fmt::format("{} /p/{}/{} HTTP/1.1\r\nHost: x\r\n{}Content-Length: {}\r\n\r\n{}", method, token, below, extra,
                          body.size(), body));
  }
  // A body that isn't JSON gives a discarded value and no exception, so print answer.raw when a
  // comparison fails oddly.
  Json json_of(const test::WireAnswer& answer) { return Json::parse(answer.body, nullptr, false); }

  test::IsolatedHome home;
  std::string token = std::string(64, 'b');
  // The link holds this same object, so a hook a test sets after the start is seen by later
  // requests.
  std::shared_ptr<PhoneHost> host = std::make_shared<PhoneHost>();
  std::uint16_t port = 0;
};

TEST_F(PhonePushRoutes, TheKeyIsMadeOnceAndKeptPrivate) {
  ASSERT_NE(port, 0);
  const auto first = call("GET", "api/push");
  ASSERT_EQ(first.status, 200) << first.raw;
  const Json got = json_of(first);
  const auto point = phone_push::decode_base64url(got["key"].get<std::string>());
  ASSERT_TRUE(point);
  // An uncompressed P-256 point is one marker byte and two 32-byte coordinates, 65 in all.
  EXPECT_TRUE(point->size() == 65 && core::is_p256_point(*point));
  EXPECT_EQ(got["phones"], 0);
  const auto config = dispatch::read_phone_config(home.data);
  ASSERT_TRUE(config.vapid && config.vapid->is_string());
  // The key handed to the phone must be the public half of the stored one, or pushes signed with
  // it would be refused.
  EXPECT_EQ(phone_push::vapid_public_key(config.vapid->get<std::string>()).value_or(""), got["key"]);
  // A second GET must not make a new key: subscriptions are bound to the key they were created
  // with.
  EXPECT_EQ(json_of(call("GET", "api/push"))["key"], got["key"]);
  struct stat st {};
  ASSERT_EQ(::stat(dispatch::phone_config_path(home.data).c_str(), &st), 0);
  // The file holds the private key, so only its owner may read or write it; the mask drops the
  // file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(call("PUT", "api/push").status, 405);
}

TEST_F(PhonePushRoutes, ASubscriptionIsCheckedStoredAndSaysHello) {
  // Stands in for the named push host and must be running before the hello is asked for below.
  test::PushService service(home.tmp.path(), {"fcm.googleapis.com"});
  ASSERT_EQ(call("GET", "api/push").status, 200);
  const Subscriber phone;
  Json short_auth = phone.body("https://fcm.googleapis.com/fcm/send/a");
  // The text is 15 bytes long, one short of the 16 needed, while its base64url form stays valid.
  short_auth["keys"]["auth"] = core::base64url_encode("only15bytes....");
  Json off_curve = phone.body("https://fcm.googleapis.com/fcm/send/a");
  std::string point = core::p256_public_of(phone.key);
  // Byte 64 is the last of the second coordinate. Flipping one bit keeps the length and the marker
  // right, so only the check against the curve can refuse the point.
  point[64] ^= 1;
  off_curve["keys"]["p256dh"] = core::base64url_encode(point);
  struct Case {
    Json body;
    std::string error;
  };
  // Each case breaks one thing and expects the message for that thing: missing parts, an unknown
  // host, http in place of https, the point, then the secret.
  for (const Case& c : std::vector<Case>{
           {Json::object(), "send the push subscription"},
           {Json{{"endpoint", "https://fcm.googleapis.com/x"}}, "send the push subscription"},
           {phone.body("https://push.example.com/x"), "that isn't a push service this computer sends to"},
           {phone.body("http://fcm.googleapis.com/x"), "that isn't a push service this computer sends to"},
           {off_curve, "the phone's key isn't a P-256 point"},
           {short_auth, "the phone's auth secret isn't 16 bytes"},
       }) {
    const auto answer = call("POST", "api/push", c.body.dump());
    EXPECT_EQ(answer.status, 400) << c.body.dump();
    EXPECT_EQ(json_of(answer)["error"], c.error) << c.body.dump();
  }
  // None of the refused bodies may leave an entry behind.
  EXPECT_TRUE(dispatch::read_phone_config(home.data).push.empty());

  // hello asks for a first push at once; the repeat below leaves it out.
  Json hello = phone.body("https://fcm.googleapis.com/fcm/send/phone");
  hello["hello"] = true;
  const auto stored = call("POST", "api/push", hello.dump());
  ASSERT_EQ(stored.status, 200) << stored.raw;
  EXPECT_EQ(stored.body, R"({"phones":1})");
  // The same endpoint again replaces its entry.
  EXPECT_EQ(call("POST", "api/push", phone.body("https://fcm.googleapis.com/fcm/send/phone").dump()).body,
            R"({"phones":1})");
  // One entry after two posts shows that the endpoint is what identifies a subscription.
  const auto subs = phone_push::push_subscriptions(dispatch::read_phone_config(home.data).push);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].endpoint, "https://fcm.googleapis.com/fcm/send/phone");

  // The hello reaches the phone's push service and opens with the phone's key.
  ASSERT_TRUE(test::eventually([&] { return !service.requests().empty(); }, std::chrono::seconds(30)));
  // The push may arrive after the POST was answered, hence the wait above before the first request
  // is taken.
  const Json request = service.requests().front();
  EXPECT_EQ(request["path"], "/fcm/send/phone");
  core::Command open;
  open.program = "/usr/bin/python3";
  // The script gets the phone's private key and secret as arguments and the captured body and
  // authorization header as input, so it decrypts as the phone would, with nothing taken from the
  // sender's side.
  open.args = {(fs::path(test::source_dir()) / "tests/phone_push/open_push.py").string(),
               core::base64url_encode(phone.key.view()), core::base64url_encode(phone.auth)};
  open.input = Json{{"body", request["body"]}, {"authorization", request["headers"]["authorization"]}}.dump();
  auto opened = core::run_command_bytes(open, "open_push", 60);
  ASSERT_TRUE(opened && opened->success) << (opened ? opened->err : opened.error());
  const Json seen = Json::parse(opened->out);
  // signed covers the authorization header and payload the decrypted text; both are needed, since
  // a push can decrypt well and still carry a bad signature.
  EXPECT_TRUE(seen["signed"].get<bool>());
  EXPECT_EQ(seen["payload"], R"({"unread":0,"title":"Dovrin","body":"the badge is on. her new messages will count here."})");
}

TEST_F(PhonePushRoutes, AnIPhoneRegistersAndTheKeyTakesItsTeam) {
  dispatch::PhoneConfig config = dispatch::read_phone_config(home.data);
  // The key starts without a team. The 32 equal bytes only fill the place of a private key, and no
  // push is sent with it here.
  config.apns_key = dispatch::ApnsKey{"ABCDE12345", core::base64url_encode(std::string(32, '\x11')), std::nullopt};
  ASSERT_TRUE(dispatch::write_phone_config(home.data, config));
  // The team is in lower case on purpose, to show below that it is stored in capitals.
  const auto iphone = [](std::string token) {
    return Json{{"apns", token}, {"env", "development"}, {"team", "abcde12345"}, {"topic", "com.tamlix.phone"}};
  };
  const std::string device(64, 'A');
  struct Case {
    Json body;
    std::string error;
  };
  // Three copies of a valid registration, each then spoiled in one field, so the error can come
  // only from that field.
  Json no_env = iphone(device), short_team = iphone(device), bad_topic = iphone(device);
  no_env["env"] = "staging";
  short_team["team"] = "ABC";
  bad_topic["topic"] = "com.tamlix/phone";
  // "12345" is hex but too short, and forty g's are long enough to get past a mere length check
  // but are not hex.
  for (const Case& c : std::vector<Case>{{iphone("12345"), "that isn't an APNs device token"},
                                         {iphone(std::string(40, 'g')), "that isn't an APNs device token"},
                                         {no_env, "env is development or production"},
                                         {short_team, "team is the 10-character Apple team id"},
                                         {bad_topic, "topic is the app's bundle id"}}) {
    const auto answer = call("POST", "api/push", c.body.dump());
    EXPECT_EQ(answer.status, 400) << c.body.dump();
    EXPECT_EQ(json_of(answer)["error"], c.error) << c.body.dump();
  }
  const auto first = call("POST", "api/push", iphone(device).dump());
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body, R"({"phones":1,"key":true})");
  config = dispatch::read_phone_config(home.data);
  // The key had no team, so it took the phone's, changed from abcde12345 to ABCDE12345.
  EXPECT_EQ(config.apns_key->team, "ABCDE12345");
  auto devices = phone_apns::apns_devices(config.apns);
  ASSERT_EQ(devices.size(), 1u);
  // The token was sent as capital A's and is kept in lower case, so one device can't be listed
  // twice by spelling.
  EXPECT_EQ(devices[0].token, std::string(64, 'a'));
  EXPECT_EQ(devices[0].team, "ABCDE12345");
  // Seven more: the newest six are kept, the first of them pushed out.
  for (char c : std::string("0123456")) ASSERT_EQ(call("POST", "api/push", iphone(std::string(64, c)).dump()).status, 200);
  // Eight phones registered in all: a, then 0 to 6. Keeping six drops a and 0, which leaves 1 to
  // 6, oldest first.
  devices = phone_apns::apns_devices(dispatch::read_phone_config(home.data).apns);
  ASSERT_EQ(devices.size(), 6u);
  EXPECT_EQ(devices.front().token, std::string(64, '1'));
  EXPECT_EQ(devices.back().token, std::string(64, '6'));
}

TEST_F(PhonePushRoutes, AReadOnThePhoneMovesTheMarkAndTellsTheWindows) {
  test::write_file(home.data / "transcript.jsonl",
                   R"({"id":"t1","role":"owner","text":"hi","ts":100})" "\n"
                   R"({"id":"t2","role":"dovrin","text":"hello","ts":101})" "\n"
                   R"({"id":"t3","role":"dovrin","text":"and more","ts":102})" "\n");
  // The listener is not removed at the end of the test, so it shares ownership of the list; a
  // reference to a local would dangle if a later event reached it.
  auto told = std::make_shared<std::vector<std::string>>();
  core::add_event_listener([told](const std::string& name, const std::string& payload) {
    if (name == "dovrin://read-elsewhere") told->push_back(payload);
  });
  const auto moved = call("POST", "api/read", R"({"id":"t3"})");
  ASSERT_EQ(moved.status, 200) << moved.raw;
  // ts comes from the transcript line t3, not from the request, which names only the id.
  EXPECT_EQ(moved.body, R"({"mark":{"id":"t3","ts":102,"by":"phone"},"moved":true})");
  ASSERT_EQ(told->size(), 1u);
  EXPECT_EQ(told->front(), R"({"id":"t3","ts":102,"by":"phone"})");
  // An older line leaves the newer mark in force, and the windows hear nothing.
  EXPECT_EQ(call("POST", "api/read", R"({"id":"t2"})").body, R"({"mark":{"id":"t3","ts":102,"by":"phone"},"moved":false})");
  EXPECT_EQ(told->size(), 1u);
  // The mark on disk must agree with the answers: t2 at 101 did not replace t3 at 102.
  EXPECT_EQ(reports::read_marks(home.data)->id, "t3");
  // An id that is not in the transcript gives 404, while a body without an id gives 400.
  const auto missing = call("POST", "api/read", R"({"id":"t9"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json_of(missing)["error"], "no such message");
  EXPECT_EQ(call("POST", "api/read", "{}").status, 400);
  EXPECT_EQ(call("GET", "api/read").status, 405);
}

TEST_F(PhonePushRoutes, AnIslandNeedsItsTokenAndARunningTurn) {
  // Turn 7 is the one running, but the valid body asks for 8, so a request that passes the field
  // checks ends at the 409 below.
  host->phone_turn_json = [] { return Json{{"turn_id", 7}}; };
  // Starts from a valid body and lays the changes over it, so each case differs in a single field.
  const auto island = [](Json changes) {
    Json body{{"token", std::string(64, 'c')}, {"env", "production"}, {"turn_id", 8}, {"frame", 3}};
    for (auto& [k, v] : changes.items()) body[k] = v;
    return body.dump();
  };
  struct Case {
    Json changes;
    std::string error;
  };
  // The tokens fail for being too short and too long, though both are hex; the turn ids fail for
  // being negative and for being a string.
  for (const Case& c : std::vector<Case>{{{{"token", "abc"}}, "that isn't a Live Activity push token"},
                                         {{{"token", std::string(201, 'a')}}, "that isn't a Live Activity push token"},
                                         {{{"env", "prod"}}, "env is development or production"},
                                         {{{"turn_id", -1}}, "send the turn_id"},
                                         {{{"turn_id", "8"}}, "send the turn_id"}}) {
    const auto answer = call("POST", "api/island", island(c.changes));
    EXPECT_EQ(answer.status, 400) << c.changes.dump();
    EXPECT_EQ(json_of(answer)["error"], c.error);
  }
  // Turn 8 neither runs nor has a reply.
  const auto idle = call("POST", "api/island", island(Json::object()));
  EXPECT_EQ(idle.status, 409);
  EXPECT_EQ(idle.body, R"({"error":"that turn isn't running now","following":false})");
}

// The link writes down when the phone last used it at most once a minute in
// a run, so the first use of a run is what this test sees written: it runs
// in a copy of this program of its own, whatever ran before it here.
constexpr const char* kRunAlone = "TAMLIX_TEST_PHONE_USE_ALONE";

// Runs in two roles. Without the variable it starts this program again with only this test and
// checks how that went; the copy has the variable set and goes on to the real checks.
TEST_F(PhonePushRoutes, OnlyThePhonesOwnRequestsCountAsItsUse) {
  if (!std::getenv(kRunAlone)) {
    core::Command c;
    // The link under /proc leads to the running program itself, wherever it was built or started
    // from.
    c.program = fs::read_symlink("/proc/self/exe").string();
    c.args = {"--gtest_filter=PhonePushRoutes.OnlyThePhonesOwnRequestsCountAsItsUse"};
    c.env_set = {{kRunAlone, "1"}};
    auto run = core::run_script_with_timeout(c, "test_phone", 120);
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->success) << run->stdout << run->stderr;
    // Success alone is not enough: a filter that matches no test, for example after a rename, can
    // also exit with success.
    EXPECT_NE(run->stdout.find("[  PASSED  ] 1 test"), std::string::npos) << run->stdout;
    return;
  }
  // Set to zero so that any later value must come from a request made below.
  phone_apns::PHONE_LAST_USED.store(0);
  dispatch::LINK_LAST_SEEN.store(0);
  // From this computer: a test of the link, not the phone.
  ASSERT_EQ(call("GET", "api/state").status, 200);
  EXPECT_EQ(phone_apns::PHONE_LAST_USED.load(), 0);
  // The forwarded address alone would make this the phone's use; the test marker has to win over
  // it.
  EXPECT_EQ(call("GET", "api/state", "", "x-tamlix-source: test\r\ncf-connecting-ip: 203.0.113.9\r\n").status, 200);
  EXPECT_EQ(phone_apns::PHONE_LAST_USED.load(), 0);
  // Through the tunnel: his phone.
  const std::int64_t before = core::unix_now_secs();
  ASSERT_EQ(call("GET", "api/state", "", "cf-connecting-ip: 203.0.113.9\r\n").status, 200);
  EXPECT_GE(phone_apns::PHONE_LAST_USED.load(), before);
  EXPECT_GE(dispatch::LINK_LAST_SEEN.load(), before);
  // The time also has to reach the config file. The requests before this one did not count, so
  // this is the run's first use and the once-a-minute limit does not hold it back.
  const auto seen = dispatch::read_phone_config(home.data).seen;
  ASSERT_TRUE(seen);
  EXPECT_GE(*seen, before);
  // A request outside the link's path is nobody's use.
  phone_apns::PHONE_LAST_USED.store(0);
  (void)test::send_request(port, "GET /p/wrong/api/state HTTP/1.1\r\nHost: x\r\ncf-connecting-ip: 203.0.113.9\r\n\r\n");
  // The forwarded address is there, but with a wrong token the request must not count, or
  // strangers' requests would look like the phone in use.
  EXPECT_EQ(phone_apns::PHONE_LAST_USED.load(), 0);
}

}  // namespace
}  // namespace tamlix::phone
