#pragma once
// Where this computer is: one fix from GeoClue, the desktop's location
// service, over the system bus, and the place's name by reverse geocoding.
#include <filesystem>
#include <optional>
#include <string>

namespace tamlix::platform {

struct HereFix {
  double lat = 0;
  double lon = 0;
  std::optional<std::string> place;
  std::string source = "geoclue";
};

// Blocks up to about ten seconds, and six more for the name. None when the service is missing, refuses,
// finds nothing in time, or this run may not ask (inside an agent's session,
// a named test copy, backstage).
std::optional<HereFix> find_here(const std::filesystem::path& data_dir, bool ask);

// Whether this run may ask the location service at all.
bool may_ask_location();

}  // namespace tamlix::platform
