#pragma once
// The owner's side of the routines installed apps offer: every routine of
// every app with the time he gave it, and setting or clearing that time.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "timers/routines.hpp"

namespace tamlix::apps {


// One routine as the Routines page receives it; at and days are null while it is off.
struct AppRoutine {
  std::string app;
  std::string app_name;
  std::string id;
  std::string title;
  std::string does;
  std::optional<std::string> path;
  std::optional<std::string> card;
  core::json::Json at;
  core::json::Json days;
};
TAMLIX_RECORD(AppRoutine,
  (app, req),
  (app_name, req),
  (id, req),
  (title, req),
  (does, req),
  (path, opt | omit_empty),
  (card, opt | omit_empty),
  (at),
  (days));

// The program's own routines first (unless an installed app's morning card
// stands in for them), then each installed app's, in the installed order.
std::vector<AppRoutine> list_app_routines(const std::filesystem::path& data_dir);

// The routines the owner may set a time for: the program's own for "tamlix",
// else the installed app's manifest (null when it does not read).
Result<core::json::Json> routine_owner_manifest(const std::filesystem::path& data_dir, std::string_view id);

Result<AppRoutine> set_app_routine(const std::filesystem::path& data_dir, std::string_view id, std::string_view routine,
                                   std::string_view at, const std::optional<std::string>& days);

}  // namespace tamlix::apps
