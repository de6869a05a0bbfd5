#pragma once
// The kept times of routines: per app, which routine runs at what time on
// which days (routines.json; a routine without an entry is off).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_writer.hpp"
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

// The owner id of the program's own routines.
inline constexpr std::string_view built_in_app = "tamlix";

// The program's own routines, shaped like a manifest's web section.
core::json::Json morning_review_routine();

// A time the owner chose for a routine.
struct RoutineChoice {
  std::string at;    // "HH:MM", 24-hour
  std::string days;  // "daily", "weekdays" or "weekends"
};

// The kept choice of one routine, or none while it is off (or the file does not read).
std::optional<RoutineChoice> app_routine_choice(const std::filesystem::path& data_dir, std::string_view app_id,
                                                std::string_view routine);

// The manifest's routine with the checked choice; days absent means "daily".
struct CheckedRoutine {
  core::json::Json routine;
  RoutineChoice choice;
};
Result<CheckedRoutine> check_routine_choice(const core::json::Json& manifest, std::string_view routine,
                                            std::string_view at, const std::optional<std::string>& days);

// Keeps the choice under the routine id, replacing an earlier one.
Result<void> keep_app_routine_time(const std::filesystem::path& data_dir, std::string_view app_id,
                                   std::string_view routine, const RoutineChoice& choice);
// Turns the routine off; the file is written only when a time was kept.
Result<void> clear_app_routine_time(const std::filesystem::path& data_dir, std::string_view app_id,
                                    std::string_view routine);

// "every day at 8 AM", "weekdays at 7:30 PM".
std::string routine_schedule_text(const RoutineChoice& choice);

}  // namespace tamlix::timers
