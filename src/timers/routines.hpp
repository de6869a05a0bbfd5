#pragma once
// The routines installed apps offer and the times the owner keeps for them:
// the routines a manifest declares under web.routines (at most four), the
// program's own Morning Review, and per app, which routine comes at what time
// on which days (routines.json; a routine without an entry is off).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A time the owner kept for a routine.
struct Kept {
  std::string at;    // "HH:MM", 24-hour, local time
  std::string days;  // "daily", "weekdays" or "weekends"
};

// The owner id of the program's own routines.
inline constexpr std::string_view built_in_app = "tamlix";

// The rules a declared routine must keep; the sentence of the first broken.
Result<void> check_web_routines(const ManifestRoutine& routine);
// The manifest's routines in its order: only the first four entries are
// looked at, and one that breaks a rule is left out.
std::vector<ManifestRoutine> manifest_routines(const core::json::Json& manifest);
// A card routine of the card "morning".
bool is_morning_review_routine(const ManifestRoutine& routine);
// The program's own routines, as an app's manifest would declare them.
core::json::Json morning_review_routine();

// The program's own routines (app id "tamlix") live in the data folder;
// an installed app's in its own data folder there.
std::filesystem::path app_routines_path(const std::filesystem::path& data_dir, std::string_view app_id);
// The app's kept times by routine id; a missing file, or one that does not
// read whole as such a map, keeps none.
std::map<std::string, Kept> read_app_routines(const std::filesystem::path& data_dir, std::string_view app_id);

std::optional<Kept> kept_routine_time(const std::filesystem::path& data_dir, std::string_view app_id,
                                      std::string_view routine);
// Keeps the time under the routine id, replacing an earlier one. A file that
// does not read is kept aside first, never written over.
Result<void> keep_app_routine_time(const std::filesystem::path& data_dir, std::string_view app_id,
                                   std::string_view routine, const Kept& kept);
// Turns the routine off; the file is written only when a time was kept.
Result<void> clear_app_routine_time(const std::filesystem::path& data_dir, std::string_view app_id,
                                    std::string_view routine);

// The answer to an app's own routines.list: each routine of its manifest
// with its kept time or nulls.
core::json::Json app_routine_entries(const std::filesystem::path& data_dir, std::string_view app_id,
                                     const core::json::Json& manifest);

// The manifest's routine with the checked time; days absent means "daily".
struct CheckedRoutine {
  ManifestRoutine routine;
  Kept kept;
};
Result<CheckedRoutine> check_routine_time(const core::json::Json& manifest, std::string_view routine,
                                          std::string_view at, const std::optional<std::string>& days);

// "every day at 8 AM", "weekdays at 7:30 PM".
std::string routine_schedule_text(const Kept& kept);

}  // namespace tamlix::timers
