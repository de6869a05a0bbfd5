#include "phone/pieces.hpp"

#include <charconv>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "calendar/weather.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"

namespace tamlix::phone {

std::string card_image_url(std::string_view app, std::string_view value, bool page) {
  return fmt::format("api/card-image?app={}&{}={}", app, page ? "page" : "u", core::percent_encode(value));
}

std::optional<std::string_view> first_query_value(std::string_view query, std::string_view prefix) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with(prefix)) return pair.substr(prefix.size());
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

namespace {

constexpr double kNearKm = 5.0;
constexpr std::int64_t kFreshSecs = 3599;
constexpr std::size_t kPlaceChars = 80;

std::optional<double> query_number(std::string_view query, std::string_view prefix) {
  const auto value = first_query_value(query, prefix);
  if (!value) return std::nullopt;
  const std::string text = core::decode_percent_text(*value);
  double out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// The first characters of the text, whole characters only.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

std::filesystem::path phone_weather_path(const std::filesystem::path& data_dir) { return data_dir / "weather-phone.json"; }

double distance_km(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kDiameterKm = 12742.0;
  const auto rad = [](double deg) { return deg * std::numbers::pi / 180.0; };
  const double dlat = rad(lat2 - lat1);
  const double dlon = rad(lon2 - lon1);
  const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(rad(lat1)) * std::cos(rad(lat2)) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return kDiameterKm * std::asin(std::min(1.0, std::sqrt(a)));
}

std::optional<core::json::Json> overview_weather(const std::filesystem::path& data_dir, std::string_view query,
                                                std::int64_t now) {
  const auto lat = query_number(query, "lat=");
  const auto lon = query_number(query, "lon=");
  if (!lat || !lon) return std::nullopt;
  std::optional<std::string> place;
  if (const auto given = first_query_value(query, "place=")) {
    const std::string text = core::decode_percent_text(*given);
    const std::string_view trimmed = core::trim_text(text);
    if (!trimmed.empty()) place = first_chars(trimmed, kPlaceChars);
  }
  const auto own = calendar::read_weather_cache(data_dir);
  const bool fahrenheit = own ? own->unit == "F" : core::load_settings(data_dir, {}).weather_fahrenheit;
  if (!std::isfinite(*lat) || *lat < -90 || *lat > 90 || !std::isfinite(*lon) || *lon < -180 || *lon > 180)
    return std::nullopt;
  if (auto kept = calendar::read_weather_file(phone_weather_path(data_dir));
      kept && distance_km(*lat, *lon, kept->lat, kept->lon) < kNearKm && kept->unit == (fahrenheit ? "F" : "C") &&
      now - kept->fetched_unix <= kFreshSecs) {
    if (place) kept->place = place;
    return calendar::weather_value(*kept);
  }
  const auto address = calendar::open_meteo_url(*lat, *lon, fahrenheit);
  if (!address) return std::nullopt;
  const auto body = core::http_fetch(*address, 8, "Tamlix", 500000, {});
  if (!body) return std::nullopt;
  auto reading = calendar::parse_open_meteo(core::lossy_utf8(*body), fahrenheit, now, *lat, *lon, place);
  if (!reading) return std::nullopt;
  // A reading that cannot be kept is still shown.
  (void)calendar::write_weather_file(phone_weather_path(data_dir), *reading);
  return calendar::weather_value(*reading);
}

core::json::Json phone_action_item(const core::TodoItem& item) {
  const auto or_null = [](const std::optional<std::string>& v) { return v ? core::json::Json(*v) : core::json::Json(); };
  core::json::Json out = core::json::Json::object();
  out["id"] = or_null(item.id);
  out["text"] = item.text;
  out["project"] = or_null(item.project);
  out["due"] = or_null(item.due);
  out["by"] = item.by;
  out["checked"] = item.checked.value_or(false);
  out["queue"] = or_null(item.queue_key);
  return out;
}

}  // namespace tamlix::phone
