/*
 * Loads the list of connector services from one JSON file in the data folder and answers from that
 * list, without reading again, whether a given one is connected.
 */
#include "core/google_connectors_file.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/files.hpp"

namespace tamlix::core::connectors {

namespace {

struct ConnectorsFile {
  std::vector<Service> services;
};
TAMLIX_RECORD(ConnectorsFile, (services, req));

}  // namespace

Result<std::vector<Service>> read_google_connectors(const std::filesystem::path& data_folder) {
  const std::filesystem::path file = data_folder / "google-connectors.json";
  const std::string text = TAMLIX_TRY(read_existing(file));
  auto read = json::read_text<ConnectorsFile>(text);
  if (!read) return fail(fmt::format("google-connectors.json: {}", read.error()));
  return std::move(read->services);
}

bool connector_connected(const std::vector<Service>& services, std::string_view key) {
  // An unknown key or an empty list gives false, as does a state other than exactly "connected".
  return std::ranges::any_of(services, [&](const Service& s) { return s.key == key && s.state == "connected"; });
}

}  // namespace tamlix::core::connectors
