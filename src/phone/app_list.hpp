#pragma once
// The phone's Store tab: the apps installed on this computer, the store the
// phone draws in a frame, and the addresses that let the phone reach an app's
// pages ("/w/<view id>/") and the store's ("/s/<grant>/", "/i/<grant>/")
// without holding the link token.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apps/installed.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace tamlix::phone {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t APP_VIEWS_MAX = 4096;
inline constexpr std::string_view kStoreProtocol = "tamlix.store/1";

// Where the Store tab is asked from: the data folder, the owner's home and
// settings, and the link token.
struct AppListPlace {
  std::filesystem::path data_dir;
  std::filesystem::path home;
  core::Settings settings;
  std::string token;
};

// "/w/", the app's view id and "/"; one id per app for the life of the process.
// Fails only when the system's random source gives no id.
Result<std::string> app_view_url(std::string_view app_id);
// The app a view id stands for; none for an id this process never handed out.
std::optional<std::string> app_view_app(std::string_view view_id);
// Forgets every view id (for tests: the table otherwise lives as long as the process).
void forget_app_views();

// 32 hex digits keyed with the link token: the path segment of "/s/" and "/i/".
std::string store_grant(std::string_view link_token);
// Whether a path segment is the grant of this link token (a token of 64 hex
// digits only), compared in constant time.
bool store_grant_matches(std::string_view segment, std::string_view link_token);

// "?embed=tamlix&theme=…" with the position, the version and the intake.
std::string store_embed_query(const AppListPlace& place, std::string_view theme,
                              std::optional<std::pair<double, double>> position);

Result<Json> phone_app_base(const apps::Installed& app);
Result<Json> phone_app_entry(const AppListPlace& place, const apps::Installed& app);

// The answer to a GET of api/apps.
Result<Json> phone_apps_list(const AppListPlace& place, std::string_view theme,
                     std::optional<std::pair<double, double>> position);

}  // namespace tamlix::phone
