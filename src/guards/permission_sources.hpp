#pragma once
// What the permissions view reads from the rest of the program: the installed
// apps (through the apps' reader) and their grants, the Google connections,
// and the drawer's site-notification decisions. Each but the apps is the
// least those features' files tell; their own modules take over when they exist.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamlix::guards {

struct AppSummary {
  std::string id;
  std::string name;
};

// The installed apps come from the apps' own reader, which sits above the
// guards: start-up hands it in.
using InstalledAppsReader = std::function<std::vector<AppSummary>(const std::filesystem::path& data_folder)>;
void set_installed_apps_reader(InstalledAppsReader reader);

// The installed apps in their file's order; none before a reader is handed in.
std::vector<AppSummary> installed_app_summaries(const std::filesystem::path& data_folder);

// 1 to 64 of a-z, 0-9 and "-", no dash at either end.
bool valid_app_id(std::string_view id);

// <data>/apps/data/<id>, where the app's grants.json lives.
std::filesystem::path app_data_path(const std::filesystem::path& data_folder, std::string_view app_id);

// The boolean grants of an app in the file's order; none for a missing,
// unreadable or non-object file.
std::vector<std::pair<std::string, bool>> app_grants(const std::filesystem::path& data_folder, std::string_view app_id);

// site-notifications.json: origin to "granted" or "denied", in origin order.
std::map<std::string, std::string> site_notification_decisions(const std::filesystem::path& data_folder);

// Sets ("granted", "denied") or removes ("default") an origin's decision.
Result<void> site_notify_save(const std::filesystem::path& data_folder, std::string_view origin,
                              std::string_view state);

}  // namespace tamlix::guards
