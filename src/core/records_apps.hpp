#pragma once
// Records of the owner's own apps: the local-apps list (apps/local.json), an
// installed app as the trust checks read it, and the schema map's database
// description.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tamlix::core {

// One item of the "folders" list in apps/local.json.
struct Entry {
  std::string id;
  std::string path;
  std::string how;
  std::string sig;
  bool kept = false;
  std::optional<std::string> error;
  std::int64_t synced_at = 0;
};
TAMLIX_RECORD(Entry,
  (id, req),
  (path, req),
  (how),
  (sig),
  (kept),
  (error, opt_def),
  (synced_at));

// One installed app, as the checks before it opens read it.
struct AppRecord {
  std::string id;
  std::string name;
  std::uint64_t build = 0;
  // "folder" for a copy run from a folder on this computer, "catalog" for one
  // from a store; other words for a file or a share.
  std::string source;
};

// The folder of one installed build: apps/<id>/<build> in the data folder.
inline std::filesystem::path app_build_dir(const std::filesystem::path& data_dir, std::string_view id,
                                           std::uint64_t build) {
  return data_dir / "apps" / std::string(id) / std::to_string(build);
}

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
