// Small pieces of the phone's answers: the weather where the phone is, one
// Action Item as the phone reads it, and the first query pair of a name.
#include "phone/pieces.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

#include "calendar/weather.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;
// About 111.19 km to a degree of latitude.
constexpr double kKmPerDegree = 12742.0 * 3.14159265358979323846 / 360.0;

class PhoneWeather : public ::testing::Test {
 protected:
  PhoneWeather() {
    calendar::WeatherReading kept;
    kept.temp = 21;
    kept.unit = "C";
    kept.code = 1;
    kept.description = "Mainly clear";
    kept.wind_unit = "km/h";
    kept.lat = 52.5;
    kept.lon = -180;
    kept.place = std::string("Stored");
    kept.fetched_unix = kNow - 59 * 60;
    EXPECT_TRUE(calendar::write_weather_file(phone_weather_path(home.data), kept));
  }
  std::optional<Json> at(const std::string& query, std::int64_t now = kNow) { return overview_weather(home.data, query, now); }
  test::IsolatedHome home;
  // No forecast service answers: a reading that is not reused gives no block.
  test::ScopedEnv base{"TAMLIX_OPEN_METEO_BASE", "https://127.0.0.1:9"};
};

TEST_F(PhoneWeather, ReusedNearbyWithinTheHour) {
  const double near = 52.5 + 4.9 / kKmPerDegree;
  EXPECT_LT(distance_km(near, -180, 52.5, -180), 5.0);
  auto reused = at(fmt::format("lat={}&lon=-180", near));
  ASSERT_TRUE(reused);
  EXPECT_EQ((*reused)["place"], "Stored");
  EXPECT_EQ((*reused)["temp"], 21.0);
  // The phone's place, trimmed and cut to 80 characters, replaces the stored one.
  const std::string long_place(120, 'x');
  reused = at(fmt::format("place=%20{}%20&lat={}&lon=-180", long_place, near));
  ASSERT_TRUE(reused);
  EXPECT_EQ((*reused)["place"], std::string(80, 'x'));
  reused = at(fmt::format("lat={}&lon=-180&place=%20%20", near));
  ASSERT_TRUE(reused);
  EXPECT_EQ((*reused)["place"], "Stored");
}

TEST_F(PhoneWeather, OtherwiseFetchedAndNothingAnswers) {
  const double far = 52.5 + 5.01 / kKmPerDegree;
  for (const std::string& query : std::vector<std::string>{std::string("place=Here"), std::string("lat=52.5"), std::string("lon=-180"),
                                   std::string("lat=91&lon=0"), std::string("lat=x&lon=0"),
                                   fmt::format("lat={}&lon=-180", far)})
    EXPECT_FALSE(at(query)) << query;
  EXPECT_TRUE(at("lat=52.5&lon=-180", kNow + 59));  // 3599 s old
  EXPECT_FALSE(at("lat=52.5&lon=-180", kNow + 60));  // an hour old
  // This computer reads Fahrenheit now: the Celsius reading is not reused.
  calendar::WeatherReading own;
  own.unit = "F";
  own.wind_unit = "mph";
  ASSERT_TRUE(calendar::write_weather_cache(home.data, own));
  EXPECT_FALSE(at("lat=52.5&lon=-180"));
}

TEST(PhonePieces, ActionItemAndQueryPairs) {
  core::TodoItem item;
  item.text = "Call the bank";
  item.checked = true;
  EXPECT_EQ(phone_action_item(item).dump(),
            R"({"id":null,"text":"Call the bank","project":null,"due":null,"by":"owner","checked":true,"queue":null})");
  item.id = "t1";
  item.project = "home";
  item.due = "2026-02-01";
  item.queue_key = "q9";
  item.by = "dovrin";
  item.checked.reset();
  EXPECT_EQ(phone_action_item(item).dump(),
            R"({"id":"t1","text":"Call the bank","project":"home","due":"2026-02-01","by":"dovrin","checked":false,"queue":"q9"})");
  EXPECT_EQ(first_query_value("a=1&id=2&id=3", "id="), "2");
  EXPECT_EQ(first_query_value("xid=1", "id="), std::nullopt);
  EXPECT_EQ(first_query_value("", "id="), std::nullopt);
  EXPECT_EQ(card_image_url("shop", "a b/c", true), "api/card-image?app=shop&page=a%20b%2Fc");
}

}  // namespace
}  // namespace tamlix::phone

namespace tamlix::phone {
namespace {

// A hook that waits its whole budget for a reply that comes on the `ready`th ask.
struct WaitingHost {
  PhoneHost host;
  int asks = 0;
  int ready = 0;
  std::vector<std::uint64_t> cancelled;
  WaitingHost() {
    host.ready = true;
    host.phone_wait_reply = [this](std::uint64_t, std::chrono::milliseconds wait) -> std::optional<std::string> {
      if (++asks == ready) return std::string("Done: 3 tasks");
      std::mutex m;
      std::condition_variable never;
      std::unique_lock lock(m);
      never.wait_for(lock, wait);
      return std::nullopt;
    };
    host.phone_cancel_turn = [this](std::uint64_t id) -> Result<bool> {
      cancelled.push_back(id);
      return true;
    };
  }
};

std::pair<core::sys::Fd, core::sys::Fd> socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {core::sys::Fd(fds[0]), core::sys::Fd(fds[1])};
}

TEST(PhoneShortcutWait, ReplyStopOrNothingYet) {
  WaitingHost h;
  h.ready = 3;
  auto [ours, theirs] = socket_pair();
  std::optional<core::sys::Fd> connection(std::move(ours));
  const auto reply = wait_for_shortcut_reply(7, connection, h.host);
  ASSERT_TRUE(std::holds_alternative<ShortcutReply>(reply));
  EXPECT_EQ(std::get<ShortcutReply>(reply).text, "Done: 3 tasks");
  EXPECT_TRUE(h.cancelled.empty());

  // Bytes waiting from the Shortcut are no sign it left, and are left unread.
  ASSERT_EQ(::send(theirs.get(), "x", 1, 0), 1);
  h.ready = 0;
  EXPECT_TRUE(std::holds_alternative<NoReplyYet>(wait_for_shortcut_reply(7, connection, h.host, std::chrono::seconds(1))));
  char byte = 0;
  EXPECT_EQ(::recv(connection->get(), &byte, 1, MSG_DONTWAIT), 1);

  // The Shortcut hangs up: the turn is cancelled within one look.
  theirs = core::sys::Fd{};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(std::holds_alternative<ShortcutStopped>(wait_for_shortcut_reply(8, connection, h.host)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(h.cancelled, (std::vector<std::uint64_t>{8}));

  // A hook that answers at once has nothing to wait for.
  PhoneHost quick;
  quick.phone_wait_reply = [](std::uint64_t, std::chrono::milliseconds) { return std::optional<std::string>(); };
  EXPECT_TRUE(std::holds_alternative<NoReplyYet>(wait_for_shortcut_reply(9, std::nullopt, quick)));
}

}  // namespace
}  // namespace tamlix::phone
