/*
 * Checks the pushes that keep a Live Activity on the phone in step with a turn. The first test
 * covers the text and JSON helpers alone. The others run the follower against a local push
 * service, with a host whose clock moves only when the follower sleeps, so minutes pass without
 * waiting. Whether the turn still runs is worked out from that clock, and the tests then read the
 * pushes back from the service in the order they were sent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/p256.hpp"
#include "core/text.hpp"
#include "dispatch/phone_settings.hpp"
#include "phone_apns/live_activity.hpp"
#include "phone_apns/phone_apns.hpp"
#include "support/push_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone_apns {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Gives n two-letter words with single blanks between them, so 50 words make 149 characters.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += i ? " ab" : "ab";
  return out;
}

TEST(LiveActivityText, TheLineAndItsReadingTime) {
  // An empty line and one of ten words both get 8 seconds. The 16 seconds for 50 words return
  // below as the time between the answer and the end.
  EXPECT_EQ(island_reading_secs(words(50)), 16);
  EXPECT_EQ(island_reading_secs(words(10)), 8);
  EXPECT_EQ(island_reading_secs(words(63)), 20);
  EXPECT_EQ(island_reading_secs(""), 8);
  // 200 characters with the blank at 170: cut there, the comma dropped.
  const std::string reply = std::string(169, 'a') + ", " + std::string(29, 'b');
  EXPECT_EQ(island_line(reply), std::string(169, 'a') + "…");
  // Line breaks and repeated blanks become one blank, and the ellipsis standing alone is dropped.
  EXPECT_EQ(island_line("two\n\nlines …  here"), "two lines here");
  // An update goes stale 20 seconds after its timestamp, here 100 + 20 = 120. An end carries its
  // own timestamp as the dismissal date, so the activity is to go at once.
  EXPECT_EQ(island_content("update", island_state("thinking", "", 4), 100),
            R"({"aps":{"timestamp":100,"event":"update","content-state":{"phase":"thinking","line":"","frame":4,"stoppable":false},"stale-date":120}})");
  EXPECT_EQ(island_content("end", island_state("sent", "x", 4), 100),
            R"({"aps":{"timestamp":100,"event":"end","content-state":{"phase":"sent","line":"x","frame":4,"stoppable":false},"dismissal-date":100}})");
}

class LiveActivity : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path data = tmp.path() / "data";
  test::PushService apple{tmp.path(), {"api.push.apple.com", "api.sandbox.push.apple.com"}};
  std::int64_t clock = 1'800'000'000;
  std::int64_t running_until = 0;  // the turn runs while the clock is below this
  std::optional<std::string> reply;
  const std::string activity = std::string(64, 'f');

  void SetUp() override {
    // The cache outlives a test, and a token left in it would have been signed with another test's
    // key.
    dispatch::clear_apns_token_cache();
    dispatch::PhoneConfig config;
    config.token = "link";
    config.apns_key = dispatch::ApnsKey{"ABCDE12345", core::base64url_encode(core::new_p256_key()->view()), std::nullopt};
    // Both phones are production ones, while follow() asks for a development activity, so no phone
    // matches and the choice falls to the newer of the two.
    config.apns.push_back(core::json::to_value(ApnsDevice{std::string(64, 'a'), "production", "TEAMAAAAAA", "com.old", 1}));
    config.apns.push_back(core::json::to_value(ApnsDevice{std::string(64, 'b'), "production", "TEAMBBBBBB", "com.new", 2}));
    ASSERT_TRUE(dispatch::write_phone_config(data, config));
    apple.answer({{{"path", "/3/device/"}, {"status", 200}}});
  }
  // Follows turn 7. With `running_until` left at 0 the turn is already over at the first look, and
  // the reply can be read only once it is over.
  IslandFollow follow(std::uint64_t frame = 10) {
    IslandHost host;
    host.turn_json = [this] {
      return clock < running_until ? Json{{"turn", Json{{"turn_id", 7}, {"said", "x"}}}} : Json{{"turn", nullptr}};
    };
    host.turn_reply = [this](std::uint64_t id) { return id == 7 && clock >= running_until ? reply : std::nullopt; };
    // Only whole seconds move the clock: 2000 ms adds 2, and a remainder is dropped.
    host.sleep = [this](std::chrono::milliseconds d) { clock += d.count() / 1000; };
    host.now = [this] { return clock; };
    return IslandFollow{activity, "development", 7, frame, data, host};
  }
  // Returns the pushes since the test began, also those of an earlier follow in the same test.
  std::vector<Json> bodies() const {
    std::vector<Json> out;
    for (const auto& r : apple.requests())
      out.push_back(Json::parse(*core::base64_decode(r["body"].get<std::string>()))["aps"]);
    return out;
  }
};

TEST_F(LiveActivity, AFinishedTurnShowsHerAnswerThenEnds) {
  reply = words(50);
  // A turn can be claimed once until it is released, which keeps two followers off the same turn.
  ASSERT_TRUE(island_turn_claim(7));
  EXPECT_FALSE(island_turn_claim(7));
  const std::int64_t start = clock;
  live_activity_follow(follow());
  // The turn is let go: a later ask may follow it again.
  EXPECT_TRUE(island_turn_claim(7));
  // Gives back the claim that the check above has just taken.
  island_turn_release(7);
  const auto requests = apple.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Development activity, production phones only: the newest phone's topic
  // and team on the development host.
  EXPECT_EQ(requests[0]["authority"], "api.sandbox.push.apple.com");
  EXPECT_EQ(requests[0]["path"], "/3/device/" + activity);
  EXPECT_EQ(requests[0]["headers"]["apns-topic"], "com.new.push-type.liveactivity");
  EXPECT_EQ(requests[0]["headers"]["apns-push-type"], "liveactivity");
  EXPECT_EQ(requests[0]["headers"]["apns-priority"], "10");
  const std::string auth = requests[0]["headers"]["authorization"];
  // The header starts after the seven characters of "bearer " and ends at the first dot. The
  // claims lie between the first dot and the last.
  EXPECT_EQ(*core::base64url_decode(auth.substr(7, auth.find('.') - 7)), R"({"alg":"ES256","kid":"ABCDE12345"})");
  EXPECT_NE(core::base64url_decode(auth.substr(auth.find('.') + 1, auth.rfind('.') - auth.find('.') - 1))
                ->find(R"("iss":"TEAMBBBBBB")"),
            std::string::npos);
  const auto b = bodies();
  EXPECT_EQ(b[0]["event"], "update");
  EXPECT_EQ(b[0]["content-state"]["phase"], "speaking");
  // The follow began at frame 10, and one push moves it on by 2.
  EXPECT_EQ(b[0]["content-state"]["frame"], 12);
  EXPECT_EQ(b[0]["timestamp"], start);
  EXPECT_EQ(b[1]["event"], "end");
  EXPECT_EQ(b[1]["timestamp"], start + 16);
  // The end repeats the last state, so the answer doesn't change as the activity closes.
  EXPECT_EQ(b[1]["content-state"], b[0]["content-state"]);
}

TEST_F(LiveActivity, ARunningTurnIsFollowedAndATurnWithoutReplyEndsAfterItsGrace) {
  const std::int64_t start = clock;
  // Runs for 3 s, then ends with no reply of hers.
  auto f = follow(0);
  f.host.turn_json = [this, start] {
    return clock < start + 3 ? Json{{"turn", Json{{"turn_id", 7}}}} : Json{{"turn", nullptr}};
  };
  live_activity_follow(f);
  const auto b = bodies();
  ASSERT_GE(b.size(), 4u);
  // Every push but the last is an update, with frames 2, 4, 6 and so on. They go on through the
  // grace time after the turn has ended.
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    EXPECT_EQ(b[i]["content-state"]["phase"], "thinking");
    EXPECT_EQ(b[i]["content-state"]["frame"], 2 * (i + 1));
  }
  EXPECT_EQ(b.back()["event"], "end");
  EXPECT_EQ(b.back()["content-state"]["line"], "Her answer will be in the app.");
  EXPECT_EQ(b.back()["content-state"]["frame"], b[b.size() - 2]["content-state"]["frame"]);
  const std::int64_t ended = b.back()["timestamp"];
  // The end comes more than 5 and at most 7 seconds after the turn stopped. It is a range because
  // the follower notices only when it wakes.
  EXPECT_GT(ended - (start + 3), 5);
  EXPECT_LE(ended - (start + 3), 7);
  // A thinking update goes out with priority 5, the spoken answer above with 10.
  EXPECT_EQ(apple.requests()[0]["headers"]["apns-priority"], "5");
}

TEST_F(LiveActivity, TheFollowerStopsWhenThePhoneDropsItOrTheTurnRunsTooLong) {
  auto forever = follow();
  forever.host.turn_json = [] { return Json{{"turn", Json{{"turn_id", 7}}}}; };
  apple.answer({{{"path", "/3/device/"}, {"status", 410}}});
  live_activity_follow(forever);
  // Status 410 says the activity's token is no longer valid, so not even an end is sent.
  EXPECT_EQ(apple.requests().size(), 1u);

  apple.answer({{{"path", "/3/device/"}, {"status", 200}}});
  const std::int64_t start = clock;
  // Each pause of the follower lasts a minute here, so four updates reach the limit.
  forever.host.sleep = [this](std::chrono::milliseconds) { clock += 60; };
  live_activity_follow(forever);
  const auto b = bodies();
  EXPECT_EQ(b.back()["event"], "end");
  EXPECT_EQ(b.back()["content-state"]["line"], "She's on it. Her answer will be in the app.");
  // Updates go out at 0, 60, 120 and 180 seconds, and the end at 240.
  EXPECT_EQ(b.back()["timestamp"], start + 240);
  // The first 1 is the push answered with 410, which the service still lists. The last is the end.
  EXPECT_EQ(b.size(), 1u + 4u + 1u);
}

}  // namespace
}  // namespace tamlix::phone_apns
