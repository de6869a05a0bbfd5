// Small pieces of the phone's answers: the weather where the phone is, one
// Action Item as the phone reads it, and the first query pair of a name.
#include "phone/pieces.hpp"

#include <gtest/gtest.h>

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
