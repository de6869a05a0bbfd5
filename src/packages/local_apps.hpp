#pragma once
// The local app registry (apps/local.json): the folders on this computer
// that run as apps without being packed by hand, where each came from, and
// which folder of an app id is the one in use.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/records_apps.hpp"
#include "core/result.hpp"

namespace tamlix::packages {

std::string local_apps_json(const core::Registry& registry);

// Changes the registry under its lock: read afresh (a file that does not
// read is kept aside first), changed, written whole with format 1.
Result<void> update_local_apps(const std::filesystem::path& data_dir,
                               const std::function<void(core::Registry&)>& change);
// The entry whose path is the key, appended (empty id, how and sig) when none is.
core::Entry& local_entry_for(core::Registry& registry, std::string_view key);

// The text every comparison of folders uses: two spellings of one folder are two keys.
std::string folder_key(const std::filesystem::path& folder);

// Records a folder the owner or the assistant brought in (its manifest
// checked), or updates its entry; `how` says where it came from.
Result<core::Entry> add_local_app(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                  const std::filesystem::path& folder, std::string_view how);

// The synced folder of an id: the newest run entry whose folder is there.
std::optional<std::filesystem::path> find_local_app(const std::filesystem::path& data_dir, std::string_view id);
// The synced folder, else the first entry of the id when its folder is there.
std::optional<std::filesystem::path> local_folder_of_id(const std::filesystem::path& data_dir, std::string_view id);
// Every entry's folder that is there, in file order.
std::vector<std::string> local_app_folders(const std::filesystem::path& data_dir);
// The folder text when it is exactly one of the entries'.
Result<std::string> known_local_folder(const std::filesystem::path& data_dir, std::string_view folder);

// What a typed name of an app stands for: an installed app, an app folder,
// or a package file.
struct SourceInstalled {
  std::string id;
};
struct SourceFolder {
  std::string path;
};
struct SourcePackage {
  std::string path;
};
using AppSource = std::variant<SourceInstalled, SourceFolder, SourcePackage>;

// Whether one part of a path names a system folder of Windows, macOS or
// Linux (ASCII case ignored): nothing is sent from one at a drive's top.
bool system_folder_name(std::string_view part);

// The text turned into an app source, or the sentence that says why it may
// not be one: whole folders, hidden and system places, links and anything
// outside the owner's folders and drives are never read as an app.
Result<AppSource> check_source_folder(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                      std::string_view text);
// The same with the drives given (mount paths, this computer's own disk left out).
Result<AppSource> check_source_folder(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                      std::string_view text, const std::vector<std::string>& drives);

}  // namespace tamlix::packages
