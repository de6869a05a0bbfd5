#pragma once
// What the assistant may do on one site of the drawer or with one connected
// account: the values of the `sites` and `accounts` maps of permissions.json.
#include <cstdint>
#include <map>
#include <string>

#include "core/json.hpp"

namespace tamlix::core::permissions {

// Both switches default to on: a scope written as {} allows reading and sending.
struct Scope {
  bool read = true;
  bool send = true;
  std::int64_t seen = 0;  // last use in Unix seconds, 0 for never
};
TAMLIX_RECORD(Scope,
  (read),
  (send),
  (seen));

// Host or account key to its scope, kept and written in byte order of the key.
using ScopeMap = std::map<std::string, Scope>;

}  // namespace tamlix::core::permissions
