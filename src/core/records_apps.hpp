#pragma once
// Records of the owner's own apps: the local-apps list (apps/local.json), an
// installed app as the trust checks read it, and the schema map's database
// description.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::core {

// One item of the "folders" list in apps/local.json, written in this order;
// "error" only when there is one, "kept" only when true.
struct Entry {
  std::string path;
  std::string id;
  std::string how;
  std::string sig;
  std::optional<std::string> error;
  std::int64_t synced_at = 0;
  bool kept = false;
};
TAMLIX_RECORD(Entry,
  (path, req),
  (id, req),
  (how),
  (sig),
  (error, opt_def | omit_empty),
  (synced_at),
  (kept, def | omit_empty));

// apps/local.json: the owner's app folders, and those he took out of Local.
struct Registry {
  std::uint32_t format = 0;
  std::vector<Entry> folders;
  std::vector<std::string> hidden;
};
TAMLIX_RECORD(Registry,
  (format),
  (folders),
  (hidden));

// The rule for app, publisher and company ids: 1 to 64 bytes of a-z, 0-9
// and "-", no "-" first or last.
bool is_valid_app_id(std::string_view text);

// One installed app, as the checks before it opens read it.
struct AppRecord {
  std::string id;
  std::string name;
  std::uint64_t build = 0;
  // "folder" for a copy run from a folder on this computer, "catalog" for one
  // from a store; other words for a file or a share.
  std::string source;
};
TAMLIX_RECORD(AppRecord,
  (id, req),
  (name, req),
  (build, req),
  (source, req));

// The folder of one installed build: apps/<id>/<build> in the data folder.
inline std::filesystem::path app_build_dir(const std::filesystem::path& data_dir, std::string_view id,
                                           std::uint64_t build) {
  return data_dir / "apps" / std::string(id) / std::to_string(build);
}

// Whether a record of apps/installed.json stands for an app that is there:
// its id is valid and the folder of its build exists.
bool installed_build_present(const std::filesystem::path& data_dir, std::string_view id, std::uint64_t build);

// The installed apps of apps/installed.json, in file order, each with a
// valid id and a build folder that exists; an empty list when the file or
// any one record does not read.
std::vector<AppRecord> read_installed_apps(const std::filesystem::path& data_dir);
// The first installed app with exactly this id.
std::optional<AppRecord> find_installed_app(const std::filesystem::path& data_dir, std::string_view id);

std::filesystem::path local_apps_path(const std::filesystem::path& data_dir);
// The registry as read; a file that does not read whole is the empty registry.
Registry read_local_apps(const std::filesystem::path& data_dir);
// The folder an app id runs from: the newest entry of the id that was run
// and whose folder is there, with where the folder came from.
struct LocalCopy {
  std::filesystem::path folder;
  std::string how;
};
std::optional<LocalCopy> local_copy_of_app(const std::filesystem::path& data_dir, std::string_view id);
// The folders the owner brought in himself: "file", "added" and "drawer".
bool is_local_source(std::string_view how);

// One column of a table in the schema map's database description; also read
// in positional form, in this order.
struct DbColumn {
  std::string name;
  std::string type;
  bool pk = false;
  std::optional<std::string> ref;
  bool unique = false;
  bool nullable = false;
  std::optional<std::string> note;
};
TAMLIX_RECORD(DbColumn,
  (name, req),
  (type),
  (pk),
  (ref, opt_def),
  (unique),
  (nullable),
  (note, opt_def));

}  // namespace tamlix::core
