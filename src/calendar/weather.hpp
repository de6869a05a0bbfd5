#pragma once
// One weather reading for one place, as the forecast feature keeps it, with
// its words and the icon names the cards draw.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tamlix::calendar {

struct WeatherReading {
  double temp = 0;
  std::string unit;
  std::int64_t code = -1;
  std::string description;
  bool is_day = true;
  std::optional<double> wind;
  std::string wind_unit;
  std::optional<double> high;
  std::optional<double> low;
  std::optional<std::int64_t> precip_probability;
  double lat = 0;
  double lon = 0;
  std::optional<std::string> place;
  std::optional<std::string> observed;
  std::int64_t fetched_unix = 0;
};

// None when a required key is missing or a value has the wrong type.
std::optional<WeatherReading> read_weather_value(const nlohmann::ordered_json& value);
// All fifteen keys in order, an absent value as null.
nlohmann::ordered_json weather_value(const WeatherReading& reading);

// Halves away from zero, clamped to the 64-bit range; NaN gives 0.
std::int64_t round_half_away(double value);
// "sun", "moon", "partly", "partly-night", "cloud", "fog", "drizzle", "rain", "snow" or "storm".
std::string icon_for(std::int64_t code, bool is_day);
// "21°C and partly cloudy in Berlin. high 24, low 15, 10% chance of rain."
std::string weather_words(const WeatherReading& reading);

}  // namespace tamlix::calendar
