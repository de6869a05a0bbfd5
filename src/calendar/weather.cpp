/*
 * Carries a weather reading between its forms: the Open-Meteo answer, the cached JSON, an icon
 * name and a spoken sentence. open_meteo_url and parse_open_meteo stand on either side of a
 * request the caller makes, and both need the same `fahrenheit` flag, because units are taken from
 * the flag and not from the answer. weather_value and read_weather_value are the two halves of the
 * cache format and have to change together. parse_ip_location and haversine_km serve the question
 * of where the reading is for. Failures come back as results or empty values, with no state shared
 * between calls.
 */
#include "calendar/weather.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::calendar {

using Json = nlohmann::ordered_json;

namespace {

// Reads one member into an optional. Absent or null passes unless `required` and leaves `out`
// untouched, while a value of the wrong type fails.
template <class T, class Check>
bool take(const Json& v, const char* key, bool required, T& out, Check ok) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return !required;
  if (!ok(*it)) return false;
  out = it->get<typename std::remove_reference_t<T>::value_type>();
  return true;
}

}  // namespace

std::optional<WeatherReading> read_weather_value(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  WeatherReading r;
  auto number = [](const Json& j) { return j.is_number(); };
  auto integer = [](const Json& j) { return j.is_number_integer(); };
  auto text = [](const Json& j) { return j.is_string(); };
  // Gives a pointer into `v`, or null when the member is missing or of the wrong type; a JSON null
  // fails the check as well.
  auto need = [&](const char* key, auto check) -> const Json* {
    auto it = v.find(key);
    if (it == v.end() || !check(*it)) return nullptr;
    return &*it;
  };
  const Json* temp = need("temp", number);
  const Json* unit = need("unit", text);
  const Json* code = need("code", integer);
  const Json* description = need("description", text);
  const Json* is_day = need("is_day", [](const Json& j) { return j.is_boolean(); });
  const Json* wind_unit = need("wind_unit", text);
  const Json* lat = need("lat", number);
  const Json* lon = need("lon", number);
  const Json* fetched = need("fetched_unix", integer);
  // One bad required member rejects the whole reading, so a half-filled one is never returned.
  if (!temp || !unit || !code || !description || !is_day || !wind_unit || !lat || !lon || !fetched) return std::nullopt;
  r.temp = temp->get<double>();
  r.unit = unit->get<std::string>();
  r.code = code->get<std::int64_t>();
  r.description = description->get<std::string>();
  r.is_day = is_day->get<bool>();
  r.wind_unit = wind_unit->get<std::string>();
  r.lat = lat->get<double>();
  r.lon = lon->get<double>();
  r.fetched_unix = fetched->get<std::int64_t>();
  // Optional members may be absent or null, but a wrong type still rejects the reading: "high":
  // "21" fails where "high": null is fine.
  if (!take(v, "wind", false, r.wind, number) || !take(v, "high", false, r.high, number) ||
      !take(v, "low", false, r.low, number) || !take(v, "precip_probability", false, r.precip_probability, integer) ||
      !take(v, "place", false, r.place, text) || !take(v, "observed", false, r.observed, text))
    return std::nullopt;
  return r;
}

Json weather_value(const WeatherReading& r) {
  // Empty values are written as null, which the reader takes back as empty. The ordered JSON type
  // keeps the members in the order they are set here.
  auto opt = [](const auto& o) { return o ? Json(*o) : Json(nullptr); };
  Json out = Json::object();
  out["temp"] = r.temp;
  out["unit"] = r.unit;
  out["code"] = r.code;
  out["description"] = r.description;
  out["is_day"] = r.is_day;
  out["wind"] = opt(r.wind);
  out["wind_unit"] = r.wind_unit;
  out["high"] = opt(r.high);
  out["low"] = opt(r.low);
  out["precip_probability"] = opt(r.precip_probability);
  out["lat"] = r.lat;
  out["lon"] = r.lon;
  out["place"] = opt(r.place);
  out["observed"] = opt(r.observed);
  out["fetched_unix"] = r.fetched_unix;
  return out;
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3. NaN gives 0.
std::int64_t round_half_away(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // Converting a double outside the 64-bit range is undefined, so both ends are clamped first. The
  // bound is 2^63, which a double holds exactly, unlike the largest 64-bit integer.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Only clear and partly cloudy skies have a night icon. Codes outside the groups, such as 3 or the
// -1 that parse_open_meteo sets, end as "cloud".
std::string icon_for(std::int64_t code, bool is_day) {
  if (code == 0 || code == 1) return is_day ? "sun" : "moon";
  if (code == 2) return is_day ? "partly" : "partly-night";
  if (code == 45 || code == 48) return "fog";
  if (code >= 51 && code <= 57) return "drizzle";
  if ((code >= 61 && code <= 67) || (code >= 80 && code <= 82)) return "rain";
  if ((code >= 71 && code <= 77) || code == 85 || code == 86) return "snow";
  if (code >= 95 && code <= 99) return "storm";
  return "cloud";
}

std::string weather_words(const WeatherReading& r) {
  // Builds for example "18°C and partly cloudy in Oslo. high 21, low 12, 30% chance of rain." from
  // a temperature of 17.6.
  std::string out = fmt::format("{}°{} and {}", round_half_away(r.temp), r.unit, core::lower_text(r.description));
  if (r.place && !core::trim_text(*r.place).empty()) out += fmt::format(" in {}", core::trim_text(*r.place));
  out += ".";
  std::string parts;
  // High and low appear together or not at all, while the chance of rain can stand alone.
  if (r.high && r.low) parts = fmt::format("high {}, low {}", round_half_away(*r.high), round_half_away(*r.low));
  if (r.precip_probability) {
    if (!parts.empty()) parts += ", ";
    parts += fmt::format("{}% chance of rain", *r.precip_probability);
  }
  if (!parts.empty()) out += fmt::format(" {}.", parts);
  return out;
}

}  // namespace tamlix::calendar

namespace tamlix::calendar {
namespace {

// The fewest digits that read back as the same number, never an exponent.
std::string plain_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The largest double has 309 digits and the smallest needs 324 decimal places, so 400 characters
  // hold either with its sign.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}

// Daily values come as lists with one entry a day. The request asks for a single day, so the front
// is that day; an empty list or a null entry gives none.
std::optional<double> first_number(const Json& daily, const char* key) {
  const auto it = daily.find(key);
  if (it == daily.end() || !it->is_array() || it->empty() || !it->front().is_number()) return std::nullopt;
  return it->front().get<double>();
}

// Accepts a number or a string holding one, with space around it trimmed. The whole text must be
// used up, so "59.9N" gives none.
std::optional<double> coordinate(const Json& v, const char* key) {
  const auto it = v.find(key);
  if (it == v.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return std::nullopt;
  const std::string_view text = core::trim_text(it->get_ref<const std::string&>());
  double out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

}  // namespace

std::string open_meteo_base() {
  const char* base = std::getenv("TAMLIX_OPEN_METEO_BASE");
  // An empty variable counts as unset. Any other value is used as it stands, and open_meteo_url
  // appends a path beginning with "/".
  return base && *base ? std::string(base) : std::string("https://api.open-meteo.com");
}

Result<std::string> open_meteo_url(double lat, double lon, bool fahrenheit) {
  // NaN compares false with both bounds and would pass the range test, so finiteness is checked
  // first.
  if (!std::isfinite(lat) || lat < -90 || lat > 90) return fail(fmt::format("latitude out of range: {}", plain_number(lat)));
  if (!std::isfinite(lon) || lon < -180 || lon > 180) return fail(fmt::format("longitude out of range: {}", plain_number(lon)));
  // Four decimals are roughly 11 metres of latitude: 59.91387 is sent as 59.9139. The automatic
  // time zone makes the daily figures follow the day at the place itself.
  std::string url = fmt::format(
      "{}/v1/forecast?latitude={:.4f}&longitude={:.4f}&current=temperature_2m,weather_code,wind_speed_10m,is_day"
      "&daily=weather_code,temperature_2m_max,temperature_2m_min,precipitation_probability_max&timezone=auto"
      "&forecast_days=1",
      open_meteo_base(), lat, lon);
  // Celsius and km/h are the service's defaults, so units are named just for the other case.
  if (fahrenheit) url += "&temperature_unit=fahrenheit&wind_speed_unit=mph";
  return url;
}

// Matches exact codes, unlike the ranges in icon_for: 62 is "Unknown" here but has the rain icon
// there.
std::string wmo_words(std::int64_t code) {
  switch (code) {
    case 0: return "Clear sky";
    case 1: return "Mainly clear";
    case 2: return "Partly cloudy";
    case 3: return "Overcast";
    case 45: return "Fog";
    case 48: return "Depositing rime fog";
    case 51: return "Light drizzle";
    case 53: return "Drizzle";
    case 55: return "Dense drizzle";
    case 56: return "Light freezing drizzle";
    case 57: return "Freezing drizzle";
    case 61: return "Slight rain";
    case 63: return "Rain";
    case 65: return "Heavy rain";
    case 66: return "Light freezing rain";
    case 67: return "Freezing rain";
    case 71: return "Slight snow";
    case 73: return "Snow";
    case 75: return "Heavy snow";
    case 77: return "Snow grains";
    case 80: return "Slight rain showers";
    case 81: return "Rain showers";
    case 82: return "Violent rain showers";
    case 85: return "Slight snow showers";
    case 86: return "Heavy snow showers";
    case 95: return "Thunderstorm";
    case 96: return "Thunderstorm with hail";
    case 99: return "Thunderstorm with heavy hail";
    default: return "Unknown";
  }
}

Result<WeatherReading> parse_open_meteo(std::string_view raw, bool fahrenheit, std::int64_t fetched_unix, double lat,
                                        double lon, const std::optional<std::string>& place) {
  auto parsed = core::json::parse_text(raw);
  if (!parsed) return fail(fmt::format("weather response was not JSON: {}", parsed.error()));
  const Json& v = *parsed;
  if (v.is_object()) {
    // Looked at before the weather itself, so a refused request reports the service's own reason
    // and not a missing block.
    const auto err = v.find("error");
    if (err != v.end() && err->is_boolean() && err->get<bool>()) {
      const auto reason = v.find("reason");
      return fail(fmt::format("Open-Meteo: {}", reason != v.end() && reason->is_string() ? reason->get<std::string>()
                                                                                         : std::string("unspecified")));
    }
  }
  const auto current = v.is_object() ? v.find("current") : v.end();
  if (!v.is_object() || current == v.end() || !current->is_object()) return fail("weather response had no `current` block");
  const auto temp = current->find("temperature_2m");
  if (temp == current->end() || !temp->is_number()) return fail("weather response had no current temperature");
  WeatherReading r;
  r.temp = temp->get<double>();
  const auto code = current->find("weather_code");
  // A missing or non-integer code becomes -1, which reads as "Unknown" and shows a cloud; the
  // reading is still returned.
  r.code = code != current->end() && (code->is_number_integer()) ? code->get<std::int64_t>() : -1;
  // An unsigned value above the signed range would have wrapped in the conversion, so it becomes
  // -1 too.
  if (code != current->end() && code->is_number_unsigned() && code->get<std::uint64_t>() > INT64_MAX) r.code = -1;
  const auto day = current->find("is_day");
  // Day is the default: a missing or non-integer value counts as day, and an integer other than 1
  // as night.
  r.is_day = !(day != current->end() && day->is_number_integer() && day->get<std::int64_t>() != 1);
  if (const auto wind = current->find("wind_speed_10m"); wind != current->end() && wind->is_number()) r.wind = wind->get<double>();
  if (const auto daily = v.find("daily"); daily != v.end() && daily->is_object()) {
    r.high = first_number(*daily, "temperature_2m_max");
    r.low = first_number(*daily, "temperature_2m_min");
    // Rounded to a whole percent, 37.5 to 38, because read_weather_value accepts just an integer
    // for this member.
    if (const auto p = first_number(*daily, "precipitation_probability_max")) r.precip_probability = round_half_away(*p);
  }
  r.unit = fahrenheit ? "F" : "C";
  r.wind_unit = fahrenheit ? "mph" : "km/h";
  r.description = wmo_words(r.code);
  if (const auto t = current->find("time"); t != current->end() && t->is_string()) r.observed = t->get<std::string>();
  // These are the coordinates passed in, not the ones in the answer, which name the service's grid
  // point.
  r.lat = lat;
  r.lon = lon;
  r.place = place;
  r.fetched_unix = fetched_unix;
  return r;
}

std::filesystem::path weather_cache_path(const std::filesystem::path& data_dir) { return data_dir / "weather-cache.json"; }

// A file that cannot be read, exceeds 1 MiB, is not JSON or lacks a required member gives none, so
// callers treat a damaged cache like an empty one.
std::optional<WeatherReading> read_weather_file(const std::filesystem::path& file) {
  auto text = core::read_regular_file(file, {.max_bytes = 1 << 20});
  if (!text || !*text) return std::nullopt;
  auto value = core::json::parse_text(**text);
  if (!value) return std::nullopt;
  return read_weather_value(*value);
}

Result<void> write_weather_file(const std::filesystem::path& file, const WeatherReading& reading) {
  std::error_code ec;
  // A folder that already exists is no error here, so repeated writes pass straight through.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(file.parent_path()), ec.message()));
  return core::write_file_atomic(file, weather_value(reading).dump(2) + "\n");
}

std::optional<WeatherReading> read_weather_cache(const std::filesystem::path& data_dir) {
  return read_weather_file(weather_cache_path(data_dir));
}

Result<void> write_weather_cache(const std::filesystem::path& data_dir, const WeatherReading& reading) {
  return write_weather_file(weather_cache_path(data_dir), reading);
}

Result<IpLocation> parse_ip_location(std::string_view raw) {
  auto parsed = core::json::parse_text(raw);
  if (!parsed) return fail(fmt::format("location response was not JSON: {}", parsed.error()));
  const Json& v = *parsed;
  // A value that is no object has no latitude and returns at the next line, so the lookups after
  // it work on an object.
  const auto lat = v.is_object() ? coordinate(v, "latitude") : std::nullopt;
  if (!lat) return fail("location response had no latitude");
  const auto lon = coordinate(v, "longitude");
  if (!lon) return fail("location response had no longitude");
  // Text such as "nan" or "inf" is a number to from_chars, so coordinates read from strings need
  // the finiteness test as well.
  if (!std::isfinite(*lat) || *lat < -90 || *lat > 90) return fail("latitude out of range");
  if (!std::isfinite(*lon) || *lon < -180 || *lon > 180) return fail("longitude out of range");
  IpLocation out{*lat, *lon, std::nullopt};
  // A blank city leaves the place empty. Otherwise the text is kept untrimmed; weather_words trims
  // it when it builds the sentence.
  if (const auto city = v.find("city"); city != v.end() && city->is_string() && !core::trim_text(city->get<std::string>()).empty())
    out.place = city->get<std::string>();
  return out;
}

double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  const double dlat = (lat2 - lat1) * kRad, dlon = (lon2 - lon1) * kRad;
  const double s1 = std::sin(dlat / 2), s2 = std::sin(dlon / 2);
  // Half the straight chord between the points on a sphere of radius 1; equal points give 0.
  const double h = std::sqrt(s1 * s1 + std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * s2 * s2);
  // 12742 km is twice the Earth's mean radius of 6371 km, so one degree of latitude comes to about
  // 111.2 km. Rounding can lift `h` just above 1 for opposite points, where asin would give NaN.
  return 12742.0 * std::asin(std::min(h, 1.0));
}

}  // namespace tamlix::calendar
