#pragma once
// The pages' weather commands: the forecast address, handing in its answer,
// the cached reading, the IP location and moving the weather's place; and
// which calendar store serves.
#include <filesystem>
#include <optional>
#include <string>

#include "calendar/weather.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::core {
class CommandTable;
}

namespace tamlix::calendar {

// The whole settings record as JSON when the place changed, null when nothing did.
Result<core::json::Json> weather_move(const std::filesystem::path& data_dir, double lat, double lon,
                                      const std::optional<std::string>& place);
// Parses the answer, keeps it as the last good reading and returns it.
Result<WeatherReading> weather_ingest(const std::filesystem::path& data_dir, std::string_view raw, double lat, double lon,
                                      const std::optional<std::string>& place, bool fahrenheit, std::int64_t now);

// Where the computer is, {lat, lon, place, source}; null for a fixed place or no fix.
core::json::Json weather_here(const std::filesystem::path& data_dir, bool ask);

// {store: "desktop" or "tamlix", readable, message, why, file, calendars: [titles]}.
core::json::Json calendar_store_state(const std::filesystem::path& data_dir);

void register_calendar_commands(core::CommandTable& table);

}  // namespace tamlix::calendar
