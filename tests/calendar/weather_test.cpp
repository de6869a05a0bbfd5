/*
 * Follows the weather from request to stored reading: coordinates are checked and put into a
 * forecast address, an answer is parsed into a reading, and ingest parses and then saves that
 * reading in a cache file under the data folder. Further tests cover where the place comes from:
 * an IP lookup's answer, a move of the computer, or a question to its location service. Settings
 * and cache live in a temporary folder. The last two tests belong together, as the second starts a
 * private D-Bus session in which the first, disabled by its name, is run.
 */
#include "calendar/weather.hpp"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "calendar/commands.hpp"
#include "core/settings.hpp"
#include "platform/location.hpp"
#include "support/keyring_session.hpp"
#include "support/port_service.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const char* kAnswer = R"({"current":{"time":"2026-10-06T09:30","temperature_2m":21.4,"weather_code":2,"wind_speed_10m":11.2,
  "is_day":1},"daily":{"temperature_2m_max":[24.2],"temperature_2m_min":[15.0],"precipitation_probability_max":[12.5]}})";

}  // namespace

TEST(Weather, TheForecastAddressAndItsRangeChecks) {
  // With the variable unset the public address is used; a value inherited from the shell would
  // make the comparison below fail.
  test::ScopedEnv base{"TAMLIX_OPEN_METEO_BASE", std::nullopt};
  const std::string url = calendar::open_meteo_url(52.52, 13.4, false).value();
  EXPECT_EQ(url,
            "https://api.open-meteo.com/v1/forecast?latitude=52.5200&longitude=13.4000&current=temperature_2m,weather_code,"
            "wind_speed_10m,is_day&daily=weather_code,temperature_2m_max,temperature_2m_min,precipitation_probability_max"
            "&timezone=auto&forecast_days=1");
  // The limits themselves are valid: latitude 90 and longitude -180 pass.
  EXPECT_TRUE(calendar::open_meteo_url(90, -180, true).value().ends_with("&temperature_unit=fahrenheit&wind_speed_unit=mph"));
  struct Case {
    double lat, lon;
    std::string error;
  };
  // Latitude is checked first, so 91 with 500 names the latitude. The check sees the unrounded
  // value: 90.00001 is refused although four decimals would print it as 90.0000. NaN needs
  // refusing by itself, since comparing it with either limit gives false.
  for (const Case& c : {Case{90.00001, 0, "latitude out of range: 90.00001"}, Case{std::nan(""), 0, "latitude out of range: NaN"},
                        Case{91, 500, "latitude out of range: 91"}, Case{0, -INFINITY, "longitude out of range: -inf"},
                        Case{0, 180.5, "longitude out of range: 180.5"}, Case{1e30, 0, "latitude out of range: 1000000000000000019884624838656"}})
    EXPECT_EQ(calendar::open_meteo_url(c.lat, c.lon, false).error(), c.error);
  // The base address is not fixed by the earlier calls; the next call picks up the new value.
  test::ScopedEnv fake{"TAMLIX_OPEN_METEO_BASE", "http://127.0.0.1:9"};
  EXPECT_TRUE(calendar::open_meteo_url(1, 2, false).value().starts_with("http://127.0.0.1:9/v1/forecast?"));
}

TEST(Weather, AnAnswerReadsIntoAReadingOrSaysWhyNot) {
  const auto r = calendar::parse_open_meteo(kAnswer, false, 1000, 52.52, 13.4, "Berlin");
  ASSERT_TRUE(r) << r.error();
  // Numbers are rounded for the sentence: 21.4 becomes 21, 24.2 becomes 24, and the half in 12.5
  // goes up to 13.
  EXPECT_EQ(calendar::weather_words(*r), "21°C and partly cloudy in Berlin. high 24, low 15, 13% chance of rain.");
  EXPECT_EQ(r->observed, "2026-10-06T09:30");
  EXPECT_EQ(r->wind_unit, "km/h");
  // Day or night is an argument here, so the night icon comes back even though the answer itself
  // says it is day.
  EXPECT_EQ(calendar::icon_for(r->code, false), "partly-night");
  struct Case {
    std::string raw;
    std::string error;
  };
  // A true error flag is reported first, with "unspecified" where no reason is given. With the
  // flag false, or with JSON that is no object, the check for the current block decides. A null
  // temperature counts as a missing one.
  for (const Case& c : {
           Case{R"({"error":true,"reason":"Latitude must be in range"})", "Open-Meteo: Latitude must be in range"},
           Case{R"({"error":true})", "Open-Meteo: unspecified"},
           Case{R"([1])", "weather response had no `current` block"},
           Case{R"({"error":false})", "weather response had no `current` block"},
           Case{R"({"current":{"temperature_2m":null}})", "weather response had no current temperature"},
       })
    EXPECT_EQ(calendar::parse_open_meteo(c.raw, false, 0, 0, 0, std::nullopt).error(), c.error) << c.raw;
  // Just the start is compared, because what follows depends on the detail of the parse failure.
  EXPECT_TRUE(calendar::parse_open_meteo("{oops", false, 0, 0, 0, std::nullopt).error().starts_with("weather response was not JSON: "));
  const auto odd = calendar::parse_open_meteo(
      R"({"current":{"temperature_2m":-0.5,"weather_code":3.0,"is_day":0},"daily":{"temperature_2m_max":[9],"temperature_2m_min":[null],"precipitation_probability_max":[0]}})",
      true, 0, 1, 2, "   ");
  ASSERT_TRUE(odd) << odd.error();
  // The code came as 3.0, a fraction in JSON terms, and is not taken as the whole number 3.
  EXPECT_EQ(odd->code, -1);
  EXPECT_EQ(odd->description, "Unknown");
  EXPECT_FALSE(odd->is_day);
  // -0.5 rounds away from zero to -1. A high without a low leaves both out, while a rain chance of
  // 0 is a real value and stays. The blank place adds no "in".
  EXPECT_EQ(calendar::weather_words(*odd), "-1°F and unknown. 0% chance of rain.");
  EXPECT_EQ(odd->wind_unit, "mph");
}

TEST(Weather, TheCacheKeepsTheLastGoodReadingAndIsWrittenWhole) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  EXPECT_FALSE(calendar::read_weather_cache(data));
  // The data folder has not been made at this point, so ingest has to create it before it can
  // write.
  const auto first = calendar::weather_ingest(data, kAnswer, 52.52, 13.4, "Berlin", false, 1000);
  ASSERT_TRUE(first) << first.error();
  // An answer that fails to parse must return its error before the cache is touched; otherwise one
  // bad reply would wipe out the reading checked next. The 29 characters are the length of the
  // expected prefix.
  EXPECT_EQ(calendar::weather_ingest(data, "not json", 1, 2, std::nullopt, false, 2000).error().substr(0, 29),
            "weather response was not JSON");
  const auto kept = calendar::read_weather_cache(data);
  ASSERT_TRUE(kept);
  EXPECT_EQ(calendar::weather_value(*kept), calendar::weather_value(*first));
  // No temporary sibling is left beside it.
  std::size_t files = 0;
  // A hidden file adds 100, so a leftover dot file next to the cache gives 101, and a visible
  // stray gives 2.
  for (const auto& e : fs::directory_iterator(data)) files += e.path().filename().string().starts_with(".") ? 100 : 1;
  EXPECT_EQ(files, 1u);
  Json v = calendar::weather_value(*first);
  // These keys are optional when the cache is read back. The time of fetching, removed further
  // down, is not: without it the file counts as no reading.
  for (const char* key : {"wind", "high", "low", "precip_probability", "place", "observed"}) v.erase(key);
  test::write_file(calendar::weather_cache_path(data), v.dump());
  EXPECT_TRUE(calendar::read_weather_cache(data));
  v.erase("fetched_unix");
  test::write_file(calendar::weather_cache_path(data), v.dump());
  EXPECT_FALSE(calendar::read_weather_cache(data));
}

TEST(Weather, IpLocationAnswers) {
  struct Case {
    std::string raw;
    std::string error;
  };
  // A value of the wrong type is reported as missing, while a readable number beyond the limits is
  // reported as out of range.
  for (const Case& c : {Case{R"({"latitude":95,"longitude":1})", "latitude out of range"},
                        Case{R"({"latitude":1,"longitude":-181})", "longitude out of range"},
                        Case{R"({"latitude":"x","longitude":1})", "location response had no latitude"},
                        Case{R"({"latitude":1})", "location response had no longitude"}})
    EXPECT_EQ(calendar::parse_ip_location(c.raw).error(), c.error) << c.raw;
  // Coordinates may arrive as text with spaces around the number. The city is kept exactly as
  // sent, trailing space included, but one made of blanks alone gives no place.
  const auto at = calendar::parse_ip_location(R"({"latitude":" 52.52 ","longitude":13.4,"city":"Berlin "})");
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(at->lat, 52.52);
  EXPECT_EQ(at->lon, 13.4);
  EXPECT_EQ(at->place, "Berlin ");
  EXPECT_FALSE(calendar::parse_ip_location(R"({"latitude":1,"longitude":2,"city":"  "})")->place);
}

TEST(Weather, MovingThePlaceFollowsTheComputerOnlyBeyondFiveKilometres) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  test::ScopedEnv home{"HOME", dir.path().string()};
  fs::create_directories(data);
  // Settings are loaded from disk at each call, so the checks see what was saved and not just what
  // the move returned.
  const auto stored = [&] { return core::load_settings(data, dir.path()); };
  EXPECT_EQ(calendar::weather_move(data, 1, std::nan(""), std::nullopt).error(), "not a position");
  // The position is stored rounded, 13.404954 as 13.405. The name is trimmed first and then cut to
  // 80 characters; cutting first would leave 78 letters.
  const Json first = calendar::weather_move(data, 52.520008, 13.404954, "  " + std::string(100, 'b')).value();
  EXPECT_EQ(first["weather_lat"], 52.52);
  EXPECT_EQ(stored().weather_lon, 13.405);
  EXPECT_EQ(stored().weather_place, std::string(80, 'b'));
  // 3 km with a stored name: nothing.
  EXPECT_TRUE(calendar::weather_move(data, 52.547, 13.405, "Pankow").value().is_null());
  // 6 km without a name: the new place, and the old name goes.
  ASSERT_FALSE(calendar::weather_move(data, 52.574, 13.405, "   ").value().is_null());
  EXPECT_EQ(stored().weather_lat, 52.574);
  EXPECT_FALSE(stored().weather_place);
  // 3 km, no stored name, a new one: the name only.
  ASSERT_FALSE(calendar::weather_move(data, 52.547, 13.405, "Pankow").value().is_null());
  // Adding a name leaves the stored position alone, so a string of short moves can still add up to
  // a long one.
  EXPECT_EQ(stored().weather_lat, 52.574);
  EXPECT_EQ(stored().weather_place, "Pankow");
  core::Settings fixed = stored();
  fixed.weather_fixed = true;
  ASSERT_TRUE(core::save_settings(data, fixed));
  // A fixed place holds however far away the new position is.
  EXPECT_TRUE(calendar::weather_move(data, 10, 10, "Elsewhere").value().is_null());
  EXPECT_EQ(stored().weather_lat, 52.574);
}

TEST(Weather, HereAsksNothingForAFixedPlaceOrFromInsideAnAgentsRun) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  test::ScopedEnv home{"HOME", dir.path().string()};
  fs::create_directories(data);
  core::Settings s = core::load_settings(data, dir.path());
  s.weather_fixed = true;
  ASSERT_TRUE(core::save_settings(data, s));
  EXPECT_TRUE(calendar::weather_here(data, true).is_null());
  s.weather_fixed = false;
  ASSERT_TRUE(core::save_settings(data, s));
  struct Case {
    const char* name;
    const char* value;
    bool may;
  };
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  // An empty VIVIROCODE and a TAMLIX_BACKSTAGE of "0" count as not set. Where asking is allowed,
  // weather_here is not called, since it could go on to put a real question.
  for (const Case& c : {Case{"VIVIROCODE", "1", false}, Case{"VIVIROCODE", "", true}, Case{"TAMLIX_GUARD_RUN", "x", false},
                        Case{"TAMLIX_BACKSTAGE", "1", false}, Case{"TAMLIX_BACKSTAGE", "0", true}}) {
    test::ScopedEnv set{c.name, c.value};
    EXPECT_EQ(platform::may_ask_location(), c.may) << c.name << "=" << c.value;
    if (!c.may) {
      EXPECT_TRUE(calendar::weather_here(data, true).is_null()) << c.name;
    }
  }
  {
    test::ScopedEnv copy{"TAMLIX_INSTANCE", "test"};
    EXPECT_FALSE(platform::may_ask_location());
  }
  // Nothing above put the question.
  EXPECT_FALSE(fs::exists(data / "location-asked"));
}

// Runs inside the private session the test after it makes, where GeoClue's
// stand-in answers on the bus the system bus is looked for on: the fix comes
// back named by the place-name service's stand-in.
TEST(WeatherHereSession, DISABLED_TheFixIsNamedByReverseGeocoding) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  test::write_file(dir / "places.json",
                   R"({"52.2053": {"address": {"city": "Cambridge", "state": "England", "country": "United Kingdom"}}})");
  test::PortService names{"nominatim-server",
                          {(dir / "port").string(), (dir / "places.json").string(), (dir / "log").string()}};
  ASSERT_TRUE(names.started());
  // The service writes its port to a file, so the address can be put together only after the start
  // has been confirmed above.
  test::ScopedEnv base{"TAMLIX_GEOCODE_URL", "http://127.0.0.1:" + test::read_all(dir / "port")};
  const auto here = calendar::weather_here(data, false);
  // City and state make up the name, and the country is left out.
  EXPECT_EQ(here.dump(), R"({"lat":52.2053,"lon":0.1218,"place":"Cambridge, England","source":"geoclue"})");
  EXPECT_TRUE(fs::exists(data / "location-asked"));
  // The log shows that the request carried the latitude of the fix, so the name was really looked
  // up.
  EXPECT_NE(test::read_all(dir / "log").find("lat=52.2053"), std::string::npos);
}

TEST(WeatherHereSession, WithGeoClueAndThePlaceNameServiceStandingIn) {
  test::run_in_private_session(
      "WeatherHereSession.DISABLED_*",
      fmt::format("export DBUS_SYSTEM_BUS_ADDRESS=\"$DBUS_SESSION_BUS_ADDRESS\" && "
                  "{{ '{}/tests/fixtures/geoclue-stand-in' geoclue-ready 52.2053 0.1218 500 & }} && "
                  "for i in $(seq 200); do [ -e geoclue-ready ] && break; sleep 0.1; done",
                  test::source_dir()),
      1);
}
