/*
 * Ties the pages to the weather code and the calendar store by registering named commands on a
 * table. A forecast takes two calls: weather_request hands out the address, and weather_ingest
 * takes the raw answer, parses it and caches it for weather_cached to read back. A position found
 * by weather_here or weather_parse_ip_location is not saved by them; only weather_move writes it
 * to the settings. Handlers that need the data folder look it up on each call. Those that may
 * wait, on a fix, a lock or the desktop's service, run on the pool, the others on main.
 */
#include "calendar/commands.hpp"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/command_table.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "calendar/calendar.hpp"
#include "core/files.hpp"
#include "platform/location.hpp"

namespace tamlix::calendar {
namespace fs = std::filesystem;
using core::json::Json;

namespace {

struct RequestArgs {
  double lat = 0;
  double lon = 0;
  bool fahrenheit = false;
};
TAMLIX_ARGS(RequestArgs, (lat, req), (lon, req), (fahrenheit, def));

struct IngestArgs {
  std::string raw;
  double lat = 0;
  double lon = 0;
  std::optional<std::string> place;
  bool fahrenheit = false;
};
TAMLIX_ARGS(IngestArgs, (raw, req), (lat, req), (lon, req), (place, opt), (fahrenheit, def));

struct RawArgs {
  std::string raw;
};
TAMLIX_ARGS(RawArgs, (raw, req));

struct HereArgs {
  bool ask = false;
};
TAMLIX_ARGS(HereArgs, (ask, def));

struct MoveArgs {
  double lat = 0;
  double lon = 0;
  std::optional<std::string> place;
};
TAMLIX_ARGS(MoveArgs, (lat, req), (lon, req), (place, opt));

// Keeps four decimals of a degree: 52.123456 becomes 521234.56, then 521235, then 52.1235.
double round4(double v) { return static_cast<double>(round_half_away(v * 10000.0)) / 10000.0; }

Result<Json> request(const RequestArgs& a) {
  const std::string url = TAMLIX_TRY(open_meteo_url(a.lat, a.lon, a.fahrenheit));
  return Json{{"url", url}, {"attribution", "Weather data by Open-Meteo.com"},
              {"attributionUrl", "https://open-meteo.com/"}, {"minRefreshSecs", kMinRefreshSecs}};
}

}  // namespace

Json weather_here(const fs::path& data_dir, bool ask) {
  // The fixed place is checked first, so no position is looked up when the answer could not be
  // used.
  if (core::load_settings(data_dir, core::home_dir()).weather_fixed) return Json(nullptr);
  const auto fix = platform::find_here(data_dir, ask);
  if (!fix) return Json(nullptr);
  return Json{{"lat", fix->lat}, {"lon", fix->lon}, {"place", fix->place ? Json(*fix->place) : Json(nullptr)},
              {"source", fix->source}};
}

Result<WeatherReading> weather_ingest(const fs::path& data_dir, std::string_view raw, double lat, double lon,
                                      const std::optional<std::string>& place, bool fahrenheit, std::int64_t now) {
  WeatherReading reading = TAMLIX_TRY(parse_open_meteo(raw, fahrenheit, now, lat, lon, place));
  // A reading that parsed is returned even if it could not be cached: the failure is only logged,
  // and weather_cached then has no newer reading to give.
  if (auto written = write_weather_cache(data_dir, reading); !written)
    core::debug_line(fmt::format("weather cache write failed: {}", written.error()));
  return reading;
}

Result<Json> weather_move(const fs::path& data_dir, double lat, double lon, const std::optional<std::string>& place) {
  // The finite check has to be there beside the ranges: every comparison with NaN is false, so NaN
  // would pass both of them.
  if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 || std::fabs(lon) > 180)
    return fail("not a position");
  std::optional<std::string> name;
  if (place) {
    // A place of blanks alone trims to nothing and counts as no name, so it never replaces a saved
    // one.
    std::string cut = core::first_chars(core::trim_text(*place), 80);
    if (!cut.empty()) name = std::move(cut);
  }
  // The read, the judgement and the save hold the settings lock together, so
  // a Settings save in between is not lost.
  const std::lock_guard held(core::settings_write_lock());
  core::Settings s = core::load_settings(data_dir, core::home_dir());
  if (s.weather_fixed) return Json(nullptr);
  // The distance is taken from the saved position, which a near move leaves as it is. Small steps
  // therefore add up: two of 3 km in one direction make 6 km, and the second one moves the place.
  const bool near = s.weather_lat && s.weather_lon && haversine_km(*s.weather_lat, *s.weather_lon, lat, lon) < 5.0;
  if (near) {
    // Near the saved position, the one thing worth saving is a name where none was stored.
    if (s.weather_place || !name) return Json(nullptr);
    s.weather_place = name;
  } else {
    s.weather_lat = round4(lat);
    s.weather_lon = round4(lon);
    // The name is replaced even when the new one is absent, so the old place's name does not stay
    // with the new coordinates.
    s.weather_place = name;
  }
  TAMLIX_TRY(core::save_settings(data_dir, s));
  const std::string text = TAMLIX_TRY(core::settings_json(s));
  return TAMLIX_TRY(core::json::parse_text(text));
}

Json calendar_store_state(const fs::path& data_dir) {
  const StoreChoice store = choose_store();
  const CalendarAccess access = calendar_access_words(data_dir);
  Json out{{"store", store.desktop ? "desktop" : "tamlix"}, {"readable", access.readable}, {"message", access.message},
           {"why", store.why_not}, {"file", core::path_text(calendar_store_path(data_dir))}, {"calendars", Json::array()}};
  // If the list cannot be read, calendars stays an empty array and the rest of the state is still
  // sent.
  if (auto list = calendar_list(data_dir))
    for (const CalendarInfo& c : *list) out["calendars"].push_back(c.title);
  return out;
}

void register_calendar_commands(core::CommandTable& table) {
  // Which calendars she and the apps see, for Settings: it asks the
  // desktop's calendar service, which may be slow to start.
  table.add<core::NoArgs>(
      "calendar_store",
      [](const core::NoArgs&) -> Result<Json> {
        const fs::path data = TAMLIX_TRY(core::app_config_dir());
        return calendar_store_state(data);
      },
      core::Runs::pool);
  table.add<RequestArgs>("weather_request", request, core::Runs::main);
  table.add<IngestArgs>(
      "weather_ingest",
      [](const IngestArgs& a) -> Result<Json> {
        const fs::path data = TAMLIX_TRY(core::app_config_dir());
        const WeatherReading r = TAMLIX_TRY(weather_ingest(data, a.raw, a.lat, a.lon, a.place, a.fahrenheit, core::unix_now_secs()));
        return weather_value(r);
      },
      core::Runs::main);
  table.add<core::NoArgs>(
      "weather_cached",
      [](const core::NoArgs&) -> Result<Json> {
        const auto data = core::app_config_dir();
        // A missing data folder gives null here, just as a missing reading does, and not an error.
        if (!data) return Json(nullptr);
        const auto r = read_weather_cache(*data);
        return r ? weather_value(*r) : Json(nullptr);
      },
      core::Runs::main);
  table.add<RawArgs>(
      "weather_parse_ip_location",
      [](const RawArgs& a) -> Result<Json> {
        const IpLocation at = TAMLIX_TRY(parse_ip_location(a.raw));
        return Json{{"lat", at.lat}, {"lon", at.lon}, {"place", at.place ? Json(*at.place) : Json(nullptr)}};
      },
      core::Runs::main);
  // One fix may take ten seconds.
  table.add<HereArgs>(
      "weather_here",
      [](const HereArgs& a) -> Result<Json> {
        const auto data = core::app_config_dir();
        return data ? weather_here(*data, a.ask) : Json(nullptr);
      },
      core::Runs::pool);
  // Saving takes the settings lock, which a Settings save may hold a moment.
  table.add<MoveArgs>(
      "weather_move",
      [](const MoveArgs& a) -> Result<Json> {
        const fs::path data = TAMLIX_TRY(core::app_config_dir());
        return weather_move(data, a.lat, a.lon, a.place);
      },
      core::Runs::pool);
}

}  // namespace tamlix::calendar
