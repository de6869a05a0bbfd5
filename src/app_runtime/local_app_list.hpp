#pragma once
// The owner's local apps as the pages see them: the folders in Apps → Local
// with what their manifests say and whether each runs here, and the steps
// behind removing one, opening one and loading a waiting build.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_runtime/app_views.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::app_runtime {

struct FolderView {
  std::string path;
  std::string shown;
  std::string id;
  std::string name;
  std::string kind;
  std::string category;
  std::string version;
  std::string summary;
  std::string icon;
  std::string how;
  bool running = false;
  std::optional<std::string> other_copy;
  std::optional<std::string> error;
  bool zorv = false;
};
TAMLIX_RECORD(FolderView, (path, req), (shown, req), (id, req), (name, req), (kind, req), (category, req),
              (version, req), (summary, req), (icon, req), (how, req), (running, req), (other_copy, opt),
              (error, opt), (zorv, req));

// HQ discovery runs at most once in this long.
inline constexpr std::chrono::seconds kDiscoveryPause{15};

// Every registered folder whose manifest reads, by name; folders that no
// longer read are dropped from the registry. HQ discovery runs first when the
// last one is over 15 seconds old.
std::vector<FolderView> list_folder_views(const std::filesystem::path& data_dir, const std::filesystem::path& home);

// The folder's icon as a data URL, or empty: a file of the folder, not a
// link, at most 512 KiB.
std::string folder_icon(const std::filesystem::path& folder, const core::json::Json& manifest);

// Takes a folder out of Apps → Local (its folder stays), uninstalling the
// copy that runs from it; discovery never lists it again.
Result<void> remove_local_app(const std::filesystem::path& data_dir, std::string_view path);

// Runs the folder (never rebuilding an app open from it) and opens the app;
// answers its name.
Result<std::string> open_local_app(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                   std::string_view path, bool replace, const RouteFunction& route);

// The owner's Load new build: rebuilt from the synced folder and reloaded
// where it is on screen; whether it was rebuilt.
Result<bool> load_app_build(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                            std::string_view id);

// Shows the registered folder in the file manager, its manifest selected.
Result<void> reveal_local_app(const std::filesystem::path& data_dir, std::string_view path);

// Takes the apps she built in HQ into Apps → Local (running those that are
// finished) and tells the app list when any came; their names.
std::vector<std::string> take_in_hq_apps(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                         const std::filesystem::path& hq, std::int64_t now);

// The same, 5 s after a turn ended well, on a thread of its own the turn doesn't wait for.
void take_in_hq_apps_later(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                           const std::filesystem::path& hq);

// Closes the app's own window and ends its view before its files change:
// what start-up set (which also closes its tabs in the drawer), else both.
void close_app_screens(const std::string& id, const std::string& reason);
void set_close_app_screens(std::function<void(const std::string& id, const std::string& reason)> close);

}  // namespace tamlix::app_runtime
