#pragma once
// The kept times of routines: per app, which routine runs at what time on
// which days (routines.json; a routine without an entry is off).
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::timers {

// The program's own routines (app id "tamlix") live in the data folder;
// an installed app's in its own data folder there.
std::filesystem::path app_routines_path(const std::filesystem::path& data_dir, std::string_view app_id);

// Keeps that routine's time ("HH:MM") and days ("daily", "weekdays" or
// "weekends"), under the file's lock.
Result<void> app_routine_time(const std::filesystem::path& data_dir, std::string_view app_id, std::string_view routine,
                              std::string_view time, std::string_view days);

}  // namespace tamlix::timers
