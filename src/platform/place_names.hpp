#pragma once
// Place names from a position (reverse geocoding): geocode-glib, in its own
// module (libtamlix-geocode.so) loaded the first time a place is named.
// Its lookups go to the Nominatim service GNOME's own programs use;
// TAMLIX_GEOCODE_URL (https, or http to this computer) stands in for it.
#include <chrono>
#include <optional>
#include <string>

#include "core/own_modules.hpp"

namespace tamlix::platform {

inline constexpr core::OwnModule kGeocodeModule{"libtamlix-geocode.so", "tamlix_geocode_stamp", "tamlix_geocode_reverse",
                                                "the place-name module"};

// What the lookup found: the town and the region (either may be empty).
struct PlaceParts {
  std::string locality;
  std::string area;
};

// The module's entry: false with the reason when no place came in `wait_ms`.
using GeocodeEntry = bool (*)(double lat, double lon, const std::string* server, int wait_ms, PlaceParts* out,
                              std::string* error);

// "Cambridge, England": the town and its region, trimmed; one of them alone
// when the other is missing or the same; none when neither is there.
std::optional<std::string> place_name(const PlaceParts& parts);

// The name of the place at a position, waiting at most `wait`; none when
// the lookup finds nothing, fails, is late, or one is still running.
std::optional<std::string> reverse_geocode(double lat, double lon,
                                           std::chrono::milliseconds wait = std::chrono::seconds(6));

}  // namespace tamlix::platform
