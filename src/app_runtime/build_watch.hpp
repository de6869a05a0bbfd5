#pragma once
// Waiting builds: while a folder app is open, a new build written into its
// folder waits. A watch tells the pages once the folder has stopped
// changing, and the app's own window says so in its title.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::app_runtime {

// What the watch saw of each open app's folder, and what it last announced.
struct BuildWatch {
  std::map<std::string, std::string, std::less<>> seen;
  std::map<std::string, std::string, std::less<>> announced;
};

struct BuildNews {
  std::string id;
  bool waiting = false;
};

// The folder an installed folder copy runs from, with the fingerprint of its last run.
struct SyncedFolder {
  std::filesystem::path folder;
  std::string sig;
};
std::optional<SyncedFolder> synced_folder_of(const std::filesystem::path& data_dir, std::string_view id);

// Whether the app's folder differs from the build that runs now.
bool build_waiting(const std::filesystem::path& data_dir, std::string_view id);

// One pass over the open apps: the announcements it makes, in list order.
std::vector<BuildNews> build_watch_pass(const std::filesystem::path& data_dir, const std::vector<std::string>& open,
                                        BuildWatch& watch);

// "dovrin://app-build-waiting" to every page.
void emit_build_waiting(std::string_view id, bool waiting);

// The title of the app's own window: its name, with the news of a waiting build.
void retitle_app_window(const std::filesystem::path& data_dir, std::string_view id, bool waiting);

// The background thread's body: a pass every 2 seconds until the run ends.
void app_build_watch();

}  // namespace tamlix::app_runtime
