#pragma once
// The kept times of routines: per app, which routine runs at what time on
// which days (routines.json; a routine without an entry is off).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::timers {

// One routine an app's manifest declares under web.routines.
struct ManifestRoutine {
  std::string id;
  std::string title;
  std::string does;                 // "open" a page, or post a "card"
  std::optional<std::string> path;  // for "open": an .html page under app/
  std::optional<std::string> card;  // for "card": the card type
};

// The rules a declared routine must keep; the sentence of the first broken.
Result<void> check_web_routines(const ManifestRoutine& routine);

// The program's own routines (app id "tamlix") live in the data folder;
// an installed app's in its own data folder there.
std::filesystem::path app_routines_path(const std::filesystem::path& data_dir, std::string_view app_id);

// Keeps that routine's time ("HH:MM") and days ("daily", "weekdays" or
// "weekends"), under the file's lock.
Result<void> app_routine_time(const std::filesystem::path& data_dir, std::string_view app_id, std::string_view routine,
                              std::string_view time, std::string_view days);

}  // namespace tamlix::timers
