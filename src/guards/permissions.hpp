#pragma once
// The owner's standing permissions (permissions.json in the data folder):
// whether outward actions go to the guard's judge, and per site and per
// connected account whether the assistant may read and send.
#include <filesystem>

#include <cstdint>
#include <map>
#include <string>

#include "core/json.hpp"

namespace tamlix::guards {

// What the assistant may do on one site of the drawer or with one connected
// account. Both switches default to on: a scope written as {} allows reading
// and sending.
struct Scope {
  bool read = true;
  bool send = true;
  std::int64_t seen = 0;  // last use in Unix seconds, 0 for never
};
TAMLIX_RECORD(Scope, (read), (send), (seen));

// Host or account key to its scope, kept and written in byte order of the key.
using ScopeMap = std::map<std::string, Scope>;

struct Permissions {
  bool guard = true;
  ScopeMap sites;
  ScopeMap accounts;
};
TAMLIX_RECORD(Permissions, (guard), (sites), (accounts));

// The permissions of `data_folder`; the defaults when the file is missing,
// unreadable or invalid, or when no folder is given (an empty path).
Permissions read_permissions_json(const std::filesystem::path& data_folder);

}  // namespace tamlix::guards
