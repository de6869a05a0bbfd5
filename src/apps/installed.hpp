#pragma once
// The installed apps: their records in apps/installed.json, the folders of
// their builds and data, and the small lookups everything else uses to reach
// one (its manifest, its icon, its face on a tile).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_apps.hpp"
#include "core/result.hpp"
#include "packages/chat_cards.hpp"
#include "packages/vapp.hpp"

namespace tamlix::apps {


// The native part of an installed app.
struct NativeInfo {
  std::string platform;
  std::string path;
  std::string executable;
  std::string signer;
  bool vouched = false;
};
TAMLIX_RECORD(NativeInfo,
  (platform, req),
  (path, req),
  (executable, req),
  (signer, req),
  (vouched, req));

struct Installed {
  std::string id;
  std::string name;
  std::string version;
  std::uint64_t build = 0;
  std::string kind;
  std::string category;
  std::string summary;
  std::string publisher;
  std::string icon;
  std::optional<std::string> entry;
  core::json::Json window;
  core::json::Json screens;
  std::vector<core::json::Json> docs;
  std::vector<std::string> permissions;
  bool agent = false;
  std::vector<packages::CardType> cards;
  std::uint64_t installed_at = 0;
  std::string source;
  std::optional<NativeInfo> native;
};
TAMLIX_RECORD(Installed,
  (id, req),
  (name, req),
  (version, req),
  (build, req),
  (kind, req),
  (category, req),
  (summary, req),
  (publisher, req),
  (icon, req),
  (entry, opt),
  (window),
  (screens),
  (docs),
  (permissions),
  (agent),
  (cards),
  (installed_at, req),
  (source, req),
  (native, opt | omit_empty));

// The one lock of every change to the installed apps' records and folders,
// and of the read-modify-write of an app's stored values and answers.
std::mutex& apps_lock();

std::filesystem::path installed_json_path(const std::filesystem::path& data_dir);
std::filesystem::path app_build_dir(const std::filesystem::path& data_dir, const Installed& app);
std::filesystem::path app_data_path(const std::filesystem::path& data_dir, std::string_view name);

// The installed apps in file order, each with a valid id and a build folder
// that exists; no apps when the file or any one record does not read.
std::vector<Installed> read_installed_apps(const std::filesystem::path& data_dir);
std::optional<Installed> find_installed_app(const std::filesystem::path& data_dir, std::string_view id);

// The list a writer starts from. A file that is there but does not read is
// moved aside first, so that the writer's list never takes the place of
// apps the owner still has on disk.
Result<std::vector<Installed>> installed_apps_for_change(const std::filesystem::path& data_dir);
// Replaces the whole list (format 1), under the file's lock.
Result<void> write_installed_apps(const std::filesystem::path& data_dir, const std::vector<Installed>& apps);

// The build's manifest.json; null when it is missing or not JSON.
core::json::Json read_app_manifest(const std::filesystem::path& data_dir, const Installed& app);

// "data:image/png;base64,..." of the app's icon (.svg or .png, at most 256 KiB), or none.
std::optional<std::string> installed_icon_data_url(const std::filesystem::path& data_dir, const Installed& app);
// The package's icon as a data: URL (at most 8 MiB), or the empty text.
std::string package_icon_data_url(const packages::Package& package);
// The manifest's "id" when it is text, else the empty text.
std::string manifest_id(const packages::Package& package);

struct AppSummary {
  std::string id;
  std::string name;
  core::json::Json manifest;
};
std::vector<AppSummary> installed_app_summaries(const std::filesystem::path& data_dir);

// An app's face on a result tile: its name, whether it is a game, its icon.
struct AppFace {
  std::string name;
  bool game = false;
  std::optional<std::string> icon;
};
TAMLIX_RECORD(AppFace,
  (name, req),
  (game, req),
  (icon, opt));
// For an installed app's id, or for a package file the owner may name.
std::optional<AppFace> app_face(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                std::string_view target);

// Copies folders and regular files, links and special files left out; the
// first failure stops the copy.
Result<void> copy_folder_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// The value at a path of object keys, or null.
const core::json::Json* json_at(const core::json::Json& value, std::initializer_list<const char*> keys);
// The text at that path, or the empty text when it is missing or not text.
std::string text_at(const core::json::Json& value, std::initializer_list<const char*> keys);
// A manifest's "name" when it is text, else its "id".
std::string manifest_display_name(const core::json::Json& manifest);

// The app's base address: "zorvapp://<id>/".
std::string app_base(std::string_view id);

}  // namespace tamlix::apps
