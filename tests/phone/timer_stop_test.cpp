// The phone's Stop of ringing timers and the team name it shows.
#include "phone/timer_stop.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "dispatch/phone_settings.hpp"
#include "phone_apns/phone_apns.hpp"
#include "support/test_support.hpp"
#include "timers/timer_store.hpp"

namespace tamlix::phone {
namespace {

class PhoneTimerStop : public ::testing::Test {
 protected:
  // A host that isn't ready could turn requests away before they reach the timers.
  PhoneTimerStop() { host->ready = true; }
  // Timer 1 rings now, 2 rang too long ago to ring still, 3 has not gone off.
  void write_timers() {
    // The handler is given no clock, so the times are set around the real one: fired 20 seconds
    // ago still rings, fired 2000 seconds ago does not, and 3000 seconds ahead has yet to fire.
    const std::int64_t now = core::unix_now_secs();
    test::write_file(timers::timers_path(data.path()),
                     fmt::format(R"({{"next_id":3,"timers":[)"
                                 R"({{"id":1,"kind":"timer","label":"tea","set_at":{0},"fires_at":{1},"secs":60,"fired_at":{1},"cancelled_at":null}},)"
                                 R"({{"id":2,"kind":"timer","label":"old","set_at":{0},"fires_at":{2},"secs":60,"fired_at":{2},"cancelled_at":null}},)"
                                 R"({{"id":3,"kind":"reminder","label":"call","set_at":{0},"fires_at":{3},"secs":null,"fired_at":null,"cancelled_at":null}}]}})",
                                 now - 3000, now - 20, now - 2000, now + 3000));
  }
  // Calls the handler directly, with no link running. The sender's being this computer is passed
  // in the context, not in the request.
  PhoneReply stop(const std::string& body, bool from_this_mac = false, Headers headers = {}) {
    PhoneRequest request{.method = "POST", .path = "/p/x/api/timer-stop", .headers = headers, .body = body, .connection = std::nullopt};
    PhoneContext context{std::string(64, 'a'), "", data.path(), host, from_this_mac};
    PhoneReply reply;
    handle_api_timer_stop(reply, request, context);
    return reply;
  }
  // Reads the file again, so it sees what was really saved. An empty result means either that the
  // timer was not stopped or that no timer has this id.
  std::optional<std::int64_t> stopped_at(std::uint64_t id) {
    for (const timers::Timer& t : timers::read_timers(test::read_all(timers::timers_path(data.path()))).timers)
      if (t.id == id) return t.stopped_at;
    return std::nullopt;
  }
  test::TempDir data;
  std::shared_ptr<PhoneHost> host = std::make_shared<PhoneHost>();
};

TEST_F(PhoneTimerStop, StopsWhatRings) {
  // Each of these bodies means "every ringing timer".
  for (const char* body : {"", "{}", R"({"id":-1})", R"({"id":1.5})", R"({"id":"3"})", "not json"}) {
    // The pass before has stopped timer 1, so without fresh timers the next body would find
    // nothing ringing and answer 0.
    write_timers();
    const PhoneReply reply = stop(body);
    EXPECT_EQ(reply.status, 200) << body;
    // The count is 1 because only timer 1 rings. The body with "3" as a string gives 1 as well, so
    // it is not taken as the id of timer 3, which would give 0.
    EXPECT_EQ(reply.body, R"({"stopped":1})") << body;
    EXPECT_TRUE(stopped_at(1).has_value()) << body;
    EXPECT_FALSE(stopped_at(2).has_value()) << body;
    EXPECT_FALSE(stopped_at(3).has_value()) << body;
  }
  write_timers();
  // A proper id limits the stop to that timer: timer 3 isn't ringing, so nothing stops, and timer
  // 1 keeps ringing for the next line.
  EXPECT_EQ(stop(R"({"id":3})").body, R"({"stopped":0})");
  EXPECT_EQ(stop(R"({"id":1,"from":"banner"})").body, R"({"stopped":1})");
  // Stopped once, it rings no more.
  EXPECT_EQ(stop(R"({"id":1})").body, R"({"stopped":0})");
}

TEST_F(PhoneTimerStop, TestsAndOtherPagesStopNothing) {
  write_timers();
  // Timer 1 is ringing throughout, so a request that got through would change the file. The
  // comparison at the end covers all three requests.
  const std::string before = test::read_all(timers::timers_path(data.path()));
  // A stop from this computer is answered with 200 like a real one, but marked as a test and with
  // a count of 0.
  const PhoneReply tested = stop("{}", true);
  EXPECT_EQ(tested.status, 200);
  EXPECT_EQ(tested.body, R"({"test":true,"why":"sent from this computer, not from his phone","stopped":0})");
  EXPECT_EQ(stop(R"({"source":"test"})").body, R"({"test":true,"why":"tagged source:test","stopped":0})");
  // The host in Origin differs from the one in Host, which marks the request as coming from
  // another page.
  const PhoneReply foreign = stop("{}", false, {{"Origin", "http://evil.example"}, {"Host", "10.0.0.2:8477"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, R"({"error":"not from this page"})");
  EXPECT_EQ(test::read_all(timers::timers_path(data.path())), before);
  // Unlike other tests, a test stop leaves no line in the test log.
  EXPECT_FALSE(std::filesystem::exists(data.path() / "phone-tests.jsonl"));
}

// A registered iPhone says which timers it rings by its own alarms; others are refused and change nothing.
TEST_F(PhoneTimerStop, TimerAlarmsAreHeldForRegisteredIphonesOnly) {
  const std::string token(64, 'f');
  dispatch::PhoneConfig config;
  config.enabled = true;
  // Only a token found among the saved devices is accepted, so the device has to be written before
  // the first request.
  config.apns.push_back(core::json::to_value(phone_apns::ApnsDevice{token, "production", "TEAM000001", "com.tamlix.phone", 1}));
  ASSERT_TRUE(dispatch::write_phone_config(data.path(), config));
  // The counterpart of stop() for the alarms request, with the same choices of body, sender and
  // headers.
  auto alarms = [&](const std::string& body, bool from_this_mac = false, Headers headers = {}) {
    PhoneRequest request{.method = "POST", .path = "/p/x/api/timer-alarms", .headers = headers, .body = body, .connection = std::nullopt};
    PhoneContext context{std::string(64, 'a'), "", data.path(), host, from_this_mac};
    PhoneReply reply;
    handle_api_timer_alarms(reply, request, context);
    return reply;
  };
  // Only integers of 0 or more count, in order, repeats kept.
  PhoneReply held = alarms(R"({"apns":")" + token + R"(","ids":[4,-1,"5",2.5,7,4]})");
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(held.body, R"({"held":[4,7,4]})");
  EXPECT_TRUE(phone_apns::timer_has_own_alarm(token, 7));
  // The 5 was sent as a string and so was left out, though 4 and 7 from the same list were kept.
  EXPECT_FALSE(phone_apns::timer_has_own_alarm(token, 5));

  // One request that must change nothing, with the status and body it gets. The row with the
  // foreign Origin has the body "{}", which alone would give 400, so its 403 shows that the page
  // is checked before the body.
  struct Refused {
    std::string body;
    bool from_this_mac;
    Headers headers;
    int status;
    std::string answer;
  } refused[] = {
      {R"({"ids":[1]})", false, {}, 400, R"({"error":"apns missing"})"},
      {R"({"apns":5})", false, {}, 400, R"({"error":"apns missing"})"},
      {"not json", false, {}, 400, R"({"error":"apns missing"})"},
      {R"({"apns":"someone-else","ids":[1]})", false, {}, 404, R"({"error":"not a registered phone"})"},
      {"{}", false, {{"Origin", "http://evil.example"}, {"Host", "10.0.0.2:8477"}}, 403, R"({"error":"not from this page"})"},
      {R"({"apns":")" + token + R"(","ids":[]})", true, {}, 200,
       R"({"test":true,"why":"sent from this computer, not from his phone"})"},
  };
  for (const auto& r : refused) {
    const PhoneReply reply = alarms(r.body, r.from_this_mac, r.headers);
    EXPECT_EQ(reply.status, r.status) << r.body;
    EXPECT_EQ(reply.body, r.answer) << r.body;
    // Timer 7 is still held from the accepted request above. The check matters most for the last
    // row: its token is registered and its list is empty, so it would end the registration if it
    // weren't taken as a test.
    EXPECT_TRUE(phone_apns::timer_has_own_alarm(token, 7)) << "a refused request keeps the registration: " << r.body;
  }
  // An empty list ends the registration.
  EXPECT_EQ(alarms(R"({"apns":")" + token + R"(","ids":[]})").body, R"({"held":[]})");
  // The same empty list that changed nothing when sent from this computer takes effect when the
  // phone sends it.
  EXPECT_FALSE(phone_apns::timer_has_own_alarm(token, 7));
}

}  // namespace
}  // namespace tamlix::phone
