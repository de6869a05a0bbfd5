#pragma once
// google-connectors.json, as the account's check of the Viviro brain's
// Google connectors writes it: the one reader every area uses.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::core::connectors {

struct Service {
  std::string key;
  std::string name;
  std::string state;
};
TAMLIX_RECORD_NAMED(Service, "Service", (key, req), (name, req), (state, req));

// The `services` list of the file, in its order. A missing file, text that
// is not JSON or a list entry without one of its fields makes it unreadable.
Result<std::vector<Service>> read_google_connectors(const std::filesystem::path& data_folder);

// Whether the connector of that key was connected at the last check.
bool connector_connected(const std::vector<Service>& services, std::string_view key);

}  // namespace tamlix::core::connectors
