#pragma once
// One weather reading for one place, as the forecast feature keeps it, with
// its words and the icon names the cards draw.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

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

// The least time between two forecast fetches for one place and unit.
inline constexpr std::int64_t kMinRefreshSecs = 3600;

// The forecast service's scheme and host; TAMLIX_OPEN_METEO_BASE stands in
// for it, so tests can point the page at a loopback fake.
std::string open_meteo_base();
// The forecast address for a place, or why the place is refused.
Result<std::string> open_meteo_url(double lat, double lon, bool fahrenheit);
// A WMO weather code in words; "Unknown" for any code not in the table.
std::string wmo_words(std::int64_t code);
// The service's answer as a reading for the caller's place and unit.
Result<WeatherReading> parse_open_meteo(std::string_view raw, bool fahrenheit, std::int64_t fetched_unix, double lat,
                                        double lon, const std::optional<std::string>& place);

// A reading kept in a file of its own (the computer's cache, the phone's place):
// none for a missing file or one that is not a whole reading; written whole.
std::optional<WeatherReading> read_weather_file(const std::filesystem::path& file);
Result<void> write_weather_file(const std::filesystem::path& file, const WeatherReading& reading);

std::filesystem::path weather_cache_path(const std::filesystem::path& data_dir);
// None for a missing file or one that is not a whole reading.
std::optional<WeatherReading> read_weather_cache(const std::filesystem::path& data_dir);
// Written whole through a temporary sibling, so a reader never meets half a file.
Result<void> write_weather_cache(const std::filesystem::path& data_dir, const WeatherReading& reading);

struct IpLocation {
  double lat = 0;
  double lon = 0;
  std::optional<std::string> place;
};
// The answer of the IP-location lookup the page fetched.
Result<IpLocation> parse_ip_location(std::string_view raw);

// Great-circle distance in kilometres.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

}  // namespace tamlix::calendar
