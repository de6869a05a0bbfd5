#pragma once
// The owner's standing permissions (permissions.json in the data folder):
// whether outward actions go to the guard's judge, and per site and per
// connected account whether the assistant may read and send.
#include <filesystem>

#include "core/json.hpp"
#include "core/records_permissions.hpp"

namespace tamlix::guards {

using core::permissions::Scope;
using core::permissions::ScopeMap;

struct Permissions {
  bool guard = true;
  ScopeMap sites;
  ScopeMap accounts;
};
TAMLIX_RECORD(Permissions, (guard), (sites),
              (accounts));

// The permissions of `data_folder`; the defaults when the file is missing,
// unreadable or invalid, or when no folder is given (an empty path).
Permissions read_permissions_json(const std::filesystem::path& data_folder);

}  // namespace tamlix::guards
