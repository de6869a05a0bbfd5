// Her replies reaching the owner's phone as they do in the product: the
// real link and host, real turns of the stand-in viviro, the listener set-up
// registers, and the push services' loopback stand-in. The phone's page in
// headless Chromium subscribes with a key pair the test holds, and the Web
// Push that her reply sends opens with it; an iPhone registered over the link
// gets the test from Settings, her reply's alert, the badge after a read on
// the phone, and a Live Activity that follows a turn to her answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/p256.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "dispatch/phone_commands.hpp"
#include "dispatch/phone_settings.hpp"
#include "phone/access.hpp"
#include "phone/relays.hpp"
#include "phone/router.hpp"
#include "phone_apns/apns_alerts.hpp"
#include "phone_apns/live_activity.hpp"
#include "phone_apns/phone_apns.hpp"
#include "phone_apns/reply_push.hpp"
#include "phone_push/web_push.hpp"
#include "reports/read_marks.hpp"
#include "shell/phone_host.hpp"
#include "support/push_service.hpp"
#include "support/test_support.hpp"
#include "turn/owner_prompt.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::shell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string emitted(const Json& line) { return Json{{"emit", line}}.dump(); }

std::string reply_scenario(const std::string& reply, int sleep_secs = 0) {
  std::string out = emitted({{"type", "system"}, {"subtype", "init"}, {"session_id", "S"}}) + "\n";
  if (sleep_secs) out += Json{{"sleep", sleep_secs}}.dump() + "\n";
  return out + emitted({{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", reply},
                     {"total_cost_usd", 0.01}, {"num_turns", 1}, {"session_id", "S"}}) +
         "\n";
}

// One computer: HQ, the stand-in viviro, the link on loopback with the
// application's host, and what set-up registers for pushes.
class PhonePushes : public ::testing::Test {
 protected:
  PhonePushes() {
    fs::create_directories(hq);
    fs::create_directories(bin);
    fs::create_directories(scenarios);
    fs::copy_file(fs::path(test::source_dir()) / "tests/fixtures/fake-viviro/viviro-scenario", bin / "viviro");
    fs::permissions(bin / "viviro", fs::perms::owner_all);
    test::write_file(home.data / "settings.json",
                     Json{{"hq_root", hq.string()}, {"tamlix_root", (home.tmp / "Code").string()}, {"theme", "system"}}.dump());
    // An earlier reply of hers, already read: what comes next is unread.
    test::write_file(home.data / "transcript.jsonl", R"({"id":"t1","role":"dovrin","text":"Morning.","ts":1000})" "\n");
    dispatch::PhoneConfig config;
    config.enabled = true;
    config.token = token;
    EXPECT_TRUE(dispatch::write_phone_config(home.data, config));
    // What set-up registers once for the run.
    static const bool once = [] {
      phone::register_turn_relays();
      push_to_phone();
      return true;
    }();
    (void)once;
    // What an earlier test pushed is not this computer's.
    phone_apns::PUSHED_UNREAD.store(0);
    phone::register_phone_host(make_phone_host());
    phone::start_phone_link(home.data, home.tmp.path(), 0);
    for (const auto& at : phone::phone_bound_addresses())
      if (at.address == "127.0.0.1") port = at.port;
  }
  ~PhonePushes() override {
    test::eventually([] { return !turn::BUSY().load(); }, std::chrono::seconds(30));
    phone::stop_phone_listeners();
    phone::register_phone_host(nullptr);
  }
  std::string url(std::string_view below = "") const { return fmt::format("http://127.0.0.1:{}/p/{}/{}", port, token, below); }
  Json post(std::string_view below, const Json& body) {
    auto ran = core::run_script_with_timeout(
        core::curl_command({"-sS", "--noproxy", "*", "--max-time", "30", "-H", "Content-Type: application/json", "-d",
                            body.dump(), url(below)}),
        "curl", 60);
    EXPECT_TRUE(ran && ran->success) << (ran ? ran->stderr : ran.error());
    return ran ? Json::parse(ran->stdout, nullptr, false) : Json();
  }
  // Her reply to a message, through the one door turns start by.
  std::uint64_t ask(const std::string& words) {
    EXPECT_TRUE(test::eventually([] { return !turn::BUSY().load(); }, std::chrono::seconds(30)));
    auto started = turn::start_turn(words, std::nullopt, std::nullopt);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return started.value_or(0);
  }
  void play(int n, const std::string& scenario) { test::write_file(scenarios / fmt::format("{}.jsonl", n), scenario); }
  std::optional<std::string> reply_id(const std::string& text) {
    const std::string lines = test::read_all(home.data / "transcript.jsonl");
    for (std::string_view line : core::split_lines(lines)) {
      const Json turn = Json::parse(line, nullptr, false);
      if (turn.is_object() && turn.value("role", "") == "dovrin" && turn.value("text", "") == text)
        return turn.value("id", "");
    }
    return std::nullopt;
  }

  test::IsolatedHome home;
  fs::path hq = home.tmp / "HQ";
  fs::path bin = home.tmp / "bin";
  fs::path scenarios = home.tmp / "scenarios";
  test::ScopedEnv path{"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"};
  test::ScopedEnv play_from{"FAKE_VIVIRO_SCENARIO", scenarios.string()};
  std::string token = std::string(64, '9');
  std::uint16_t port = 0;
};

// What the phone's browser reads of a Web Push, opened with its own key by
// an independent implementation (Python's cryptography).
Json open_push(const Json& request, const core::P256Secret& key, const std::string& auth) {
  core::Command c;
  c.program = "/usr/bin/python3";
  c.args = {(fs::path(test::source_dir()) / "tests/phone_push/open_push.py").string(), core::base64url_encode(key.view()),
            core::base64url_encode(auth)};
  c.input = Json{{"body", request["body"]}, {"authorization", request["headers"]["authorization"]}}.dump();
  auto run = core::run_command_bytes(c, "open_push", 60);
  EXPECT_TRUE(run && run->success) << (run ? run->err : run.error());
  return run && run->success ? Json::parse(run->out) : Json();
}

TEST_F(PhonePushes, TheSubscribedPageGetsHerReplyAsAWebPush) {
  ASSERT_NE(port, 0);
  test::PushService service(home.tmp.path(), {"fcm.googleapis.com"});
  const core::P256Secret key = *core::new_p256_key();
  const std::string auth = *core::random_bytes(16);
  const std::string endpoint = "https://fcm.googleapis.com/fcm/send/tamlix-phone";

  core::Command node;
  node.program = "node";
  node.args = {(fs::path(test::source_dir()) / "tests/phone/phone_subscribe.mjs").string(), url(), endpoint,
               core::base64url_encode(core::p256_public_of(key)), core::base64url_encode(auth)};
  node.env_set = {{"TAMLIX_WEB_TEST_PREFIX", (fs::path(test::program_path()).parent_path() / "web-tests").string()}};
  auto run = core::run_script_with_timeout(node, "node", 240);
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->success) << run->stderr << "\n" << run->stdout;
  const Json seen = Json::parse(run->stdout);
  EXPECT_EQ(seen["errors"], Json::array()) << seen.dump(2);
  EXPECT_EQ(seen["said"], "Notifications are on: her replies arrive here while you are away from the computer.");
  EXPECT_TRUE(seen["worker"].get<bool>());
  // The page subscribed with this computer's key, and the computer kept its subscription.
  const auto config = dispatch::read_phone_config(home.data);
  ASSERT_TRUE(config.vapid && config.vapid->is_string());
  EXPECT_EQ(seen["key"], *phone_push::vapid_public_key(config.vapid->get<std::string>()));
  const auto subs = phone_push::push_subscriptions(config.push);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].endpoint, endpoint);

  // The hello of a new subscription.
  ASSERT_TRUE(test::eventually([&] { return !service.requests().empty(); }, std::chrono::seconds(30)));
  const Json hello = open_push(service.requests()[0], key, auth);
  EXPECT_TRUE(hello["signed"].get<bool>());
  EXPECT_EQ(hello["claims"]["aud"], "https://fcm.googleapis.com");
  EXPECT_EQ(hello["payload"], R"({"unread":0,"title":"Dovrin","body":"the badge is on. her new messages will count here."})");
  // The page read her earlier line on the phone.
  ASSERT_TRUE(test::eventually([&] { return reports::read_marks(home.data).has_value(); }, std::chrono::seconds(30)));

  // The page is closed; her next reply is pushed once the wait has passed.
  play(1, reply_scenario("Here is **the plan** for `today`:\n- ship it"));
  ask("what's the plan?");
  ASSERT_TRUE(test::eventually([&] { return service.requests().size() >= 2; }, std::chrono::seconds(60)))
      << "no push after her reply";
  const Json pushed = open_push(service.requests()[1], key, auth);
  EXPECT_TRUE(pushed["signed"].get<bool>());
  EXPECT_EQ(service.requests()[1]["path"], "/fcm/send/tamlix-phone");
  EXPECT_EQ(pushed["payload"], R"({"unread":1,"title":"Dovrin","body":"Here is the plan for today: ship it"})");
}

TEST_F(PhonePushes, AnIPhoneGetsTheTestHerReplyTheBadgeAndALiveActivity) {
  ASSERT_NE(port, 0);
  test::PushService apple(home.tmp.path(), {"api.push.apple.com", "api.sandbox.push.apple.com"});
  apple.answer({{{"path", "/3/device/"}, {"status", 200}}});
  ASSERT_TRUE(reports::mark_read_from_phone(home.data, {"t1", 1000, "phone"}));

  // Settings: no key yet, then the one Apple gave him, from Downloads.
  EXPECT_EQ(*phone_apns::phone_apns_test(home.data), std::vector<std::string>{"add your Apple push key first"});
  const fs::path downloads = home.tmp / "Downloads";
  fs::create_directories(downloads);
  core::Command openssl;
  openssl.program = "/usr/bin/openssl";
  openssl.args = {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                  (downloads / "AuthKey_ABCDE12345.p8").string()};
  auto made = core::run_script_with_timeout(openssl, "openssl", 60);
  ASSERT_TRUE(made && made->success) << (made ? made->stderr : made.error());
  ASSERT_EQ(dispatch::phone_apns_add(downloads, home.data).value_or(""), "ABCDE12345");
  EXPECT_EQ(*phone_apns::phone_apns_test(home.data), std::vector<std::string>{"no iPhone has asked for notifications yet"});

  // The iPhone app registers over the link.
  const std::string device(64, 'd');
  EXPECT_EQ(post("api/push", {{"apns", device}, {"env", "development"}, {"team", "TEAM000001"}, {"topic", "com.tamlix.phone"}}),
            Json({{"phones", 1}, {"key", true}}));
  EXPECT_EQ(*phone_apns::phone_apns_test(home.data), std::vector<std::string>{"dddddddd…: sent"});
  ASSERT_EQ(apple.requests().size(), 1u);
  const Json test_push = apple.requests()[0];
  EXPECT_EQ(test_push["authority"], "api.sandbox.push.apple.com");
  EXPECT_EQ(test_push["path"], "/3/device/" + device);
  // Signed with his key, for the team the phone registered with.
  const auto key = dispatch::read_phone_config(home.data).apns_key;
  ASSERT_TRUE(key && key->team == "TEAM000001");
  const std::string bearer = test_push["headers"]["authorization"].get<std::string>();
  ASSERT_TRUE(bearer.starts_with("bearer "));
  const std::string jwt = bearer.substr(7);
  const std::size_t dot = jwt.rfind('.');
  const auto secret = core::p256_secret_of(*phone_push::decode_base64url(key->key));
  ASSERT_TRUE(secret);
  EXPECT_TRUE(core::es256_verify(core::p256_public_of(*secret), jwt.substr(0, dot),
                                 *phone_push::decode_base64url(jwt.substr(dot + 1))));
  const Json claims = Json::parse(*phone_push::decode_base64url(jwt.substr(jwt.find('.') + 1, dot - jwt.find('.') - 1)));
  EXPECT_EQ(claims["iss"], "TEAM000001");

  // Her reply reaches the iPhone as an alert carrying the unread count.
  play(1, reply_scenario("The **cart** is fixed."));
  ask("how is the cart?");
  ASSERT_TRUE(test::eventually([&] { return apple.requests().size() >= 2; }, std::chrono::seconds(60)));
  const auto reply = reply_id("The **cart** is fixed.");
  ASSERT_TRUE(reply);
  const Json alert = apple.requests()[1];
  EXPECT_EQ(alert["headers"]["apns-push-type"], "alert");
  EXPECT_EQ(*core::base64_decode(alert["body"].get<std::string>()),
            fmt::format(R"({{"aps":{{"alert":{{"title":"Dovrin","body":"The cart is fixed."}},"sound":"pavok-ding-rolled.wav",)"
                        R"("badge":1,"thread-id":"dovrin"}},"tamlix":{{"open":"chat","id":"{}","workspace":"{}"}}}})",
                        *reply, phone::workspace_id(token)));

  // He reads it on the phone: the badge goes to 0 and the phone's notifications are cleared.
  EXPECT_EQ(post("api/read", {{"id", *reply}})["moved"], true);
  ASSERT_TRUE(test::eventually([&] { return apple.requests().size() >= 4; }, std::chrono::seconds(30)));
  EXPECT_EQ(*core::base64_decode(apple.requests()[2]["body"].get<std::string>()), R"({"aps":{"badge":0}})");
  EXPECT_EQ(apple.requests()[3]["headers"]["apns-push-type"], "background");
  EXPECT_EQ(*core::base64_decode(apple.requests()[3]["body"].get<std::string>()),
            R"({"aps":{"content-available":1},"tamlix":{"clear":true}})");

  // A Live Activity follows a turn that takes a while, until her answer has been shown.
  play(2, reply_scenario("Done: the **tests** pass.", 3));
  const std::size_t before = apple.requests().size();
  const std::uint64_t turn_id = ask("run the tests");
  const std::string activity(64, 'e');
  ASSERT_TRUE(test::eventually([&] { return phone::phone_turn_json().is_object(); }, std::chrono::seconds(30)));
  EXPECT_EQ(post("api/island", {{"token", activity}, {"env", "development"}, {"turn_id", turn_id}, {"frame", 10}}),
            Json({{"following", true}}));
  std::vector<Json> island;
  ASSERT_TRUE(test::eventually(
      [&] {
        island.clear();
        for (std::size_t i = before; i < apple.requests().size(); ++i)
          if (apple.requests()[i]["path"] == "/3/device/" + activity) island.push_back(apple.requests()[i]);
        return !island.empty() && Json::parse(*core::base64_decode(island.back()["body"].get<std::string>()))["aps"]["event"] == "end";
      },
      std::chrono::seconds(60)))
      << island.size();
  EXPECT_EQ(island.front()["headers"]["apns-push-type"], "liveactivity");
  EXPECT_EQ(island.front()["headers"]["apns-topic"], "com.tamlix.phone.push-type.liveactivity");
  const Json first = Json::parse(*core::base64_decode(island.front()["body"].get<std::string>()));
  EXPECT_EQ(first["aps"]["event"], "update");
  EXPECT_EQ(first["aps"]["content-state"]["phase"], "thinking");
  EXPECT_EQ(first["aps"]["content-state"]["frame"], 12);
  const Json last = Json::parse(*core::base64_decode(island.back()["body"].get<std::string>()));
  EXPECT_EQ(last["aps"]["content-state"]["phase"], "speaking");
  EXPECT_EQ(last["aps"]["content-state"]["line"], "Done: the tests pass.");
  ASSERT_GE(island.size(), 3u);
  const Json spoken = Json::parse(*core::base64_decode(island[island.size() - 2]["body"].get<std::string>()));
  EXPECT_EQ(spoken["aps"]["event"], "update");
  EXPECT_EQ(spoken["aps"]["content-state"]["phase"], "speaking");
  // The follower lets the turn go once its last push has gone out.
  EXPECT_TRUE(test::eventually([&] { return phone_apns::island_turn_claim(turn_id); }, std::chrono::seconds(10)));
  phone_apns::island_turn_release(turn_id);
}

}  // namespace
}  // namespace tamlix::shell
