#pragma once
// Records of the owner's own apps: the local-apps list (apps/local.json) and
// the schema map's database description.
#include <cstdint>
#include <optional>
#include <string>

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
