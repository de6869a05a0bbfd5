#include "calendar/weather.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::calendar {

using Json = nlohmann::ordered_json;

namespace {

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
  if (!take(v, "wind", false, r.wind, number) || !take(v, "high", false, r.high, number) ||
      !take(v, "low", false, r.low, number) || !take(v, "precip_probability", false, r.precip_probability, integer) ||
      !take(v, "place", false, r.place, text) || !take(v, "observed", false, r.observed, text))
    return std::nullopt;
  return r;
}

Json weather_value(const WeatherReading& r) {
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

std::int64_t round_half_away(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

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
  std::string out = fmt::format("{}°{} and {}", round_half_away(r.temp), r.unit, core::lower_text(r.description));
  if (r.place && !core::trim_text(*r.place).empty()) out += fmt::format(" in {}", core::trim_text(*r.place));
  out += ".";
  std::string parts;
  if (r.high && r.low) parts = fmt::format("high {}, low {}", round_half_away(*r.high), round_half_away(*r.low));
  if (r.precip_probability) {
    if (!parts.empty()) parts += ", ";
    parts += fmt::format("{}% chance of rain", *r.precip_probability);
  }
  if (!parts.empty()) out += fmt::format(" {}.", parts);
  return out;
}

}  // namespace tamlix::calendar
