#include "platform/place_names.hpp"

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "core/app_log.hpp"
#include "core/text.hpp"

namespace tamlix::platform {
namespace {

// The stand-in service a test names: https anywhere, http only to this computer.
std::string stand_in_server() {
  const char* v = std::getenv("TAMLIX_GEOCODE_URL");
  if (!v || !*v) return {};
  std::string_view url = v;
  while (url.ends_with('/')) url.remove_suffix(1);
  const bool local = url.starts_with("http://127.0.0.1:") || url.starts_with("http://localhost:");
  if (!local && !(url.starts_with("https://") && url.size() > 8)) {
    core::debug_line("here: TAMLIX_GEOCODE_URL is neither https nor this computer, so it is not used");
    return {};
  }
  return std::string(url);
}

}  // namespace

std::optional<std::string> place_name(const PlaceParts& parts) {
  const std::string town(core::trim_text(parts.locality));
  const std::string area(core::trim_text(parts.area));
  if (!town.empty() && !area.empty() && town != area) return town + ", " + area;
  if (!town.empty()) return town;
  if (!area.empty()) return area;
  return std::nullopt;
}

std::optional<std::string> reverse_geocode(double lat, double lon, std::chrono::milliseconds wait) {
  // One lookup at a time: a second while one runs gets no name at once.
  static std::atomic<bool> busy{false};
  if (busy.exchange(true)) return std::nullopt;
  struct Done {
    ~Done() { busy = false; }
  } done;
  static const Result<void*> entry = core::own_module_entry(kGeocodeModule);
  if (!entry) {
    core::debug_linef("here: no place names: {}", entry.error());
    return std::nullopt;
  }
  const std::string server = stand_in_server();
  PlaceParts parts;
  std::string error;
  if (!reinterpret_cast<GeocodeEntry>(*entry)(lat, lon, &server, static_cast<int>(wait.count()), &parts, &error)) {
    core::debug_linef("here: the place has no name: {}", error);
    return std::nullopt;
  }
  return place_name(parts);
}

}  // namespace tamlix::platform
