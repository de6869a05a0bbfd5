#include "platform/location.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "platform/dbus_call.hpp"
#include "platform/place_names.hpp"

namespace tamlix::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr std::chrono::milliseconds kPoll{400};
constexpr std::chrono::seconds kDeadline{10};

// The call's answer, or none with the error logged.
dbus::Variant call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args,
                   const GVariantType* type) {
  auto reply = dbus::call(bus, {kService, path, iface, method, args, type, 5000});
  if (!reply) {
    core::debug_linef("here: {} {} failed: {}", iface, method, reply.error());
    return nullptr;
  }
  return std::move(*reply);
}

bool set_property(GDBusConnection* bus, const char* path, const char* name, GVariant* value) {
  return call(bus, path, "org.freedesktop.DBus.Properties", "Set",
              g_variant_new("(ssv)", "org.freedesktop.GeoClue2.Client", name, value), nullptr) != nullptr;
}

// A property's value (the variant inside the answer), or none.
dbus::Variant get_property(GDBusConnection* bus, const char* path, const char* iface, const char* name) {
  auto value = dbus::property(bus, kService, path, iface, name);
  if (!value) {
    core::debug_linef("here: {} {} failed: {}", iface, name, value.error());
    return nullptr;
  }
  return std::move(*value);
}

std::optional<double> double_property(GDBusConnection* bus, const char* path, const char* name) {
  const dbus::Variant v = get_property(bus, path, "org.freedesktop.GeoClue2.Location", name);
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_DOUBLE)) return std::nullopt;
  return g_variant_get_double(v.get());
}

std::optional<HereFix> fix_at(GDBusConnection* bus, const std::string& location) {
  const auto lat = double_property(bus, location.c_str(), "Latitude");
  const auto lon = double_property(bus, location.c_str(), "Longitude");
  const auto accuracy = double_property(bus, location.c_str(), "Accuracy");
  if (!lat || !lon || !accuracy || !std::isfinite(*lat) || !std::isfinite(*lon) || *accuracy < 0) return std::nullopt;
  if (*lat == 0 && *lon == 0) return std::nullopt;
  return HereFix{*lat, *lon, std::nullopt, "geoclue"};
}

}  // namespace

bool may_ask_location() {
  for (const char* name : {"VIVIROCODE", "VIVIRO_CODE_ENTRYPOINT", "CODEX_SANDBOX", "CODEX_SANDBOX_NETWORK_DISABLED",
                           "CODEX_THREAD_ID", "TAMLIX_GUARD_CONFIG", "TAMLIX_GUARD_RUN"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return false;
  }
  const char* backstage = std::getenv("TAMLIX_BACKSTAGE");
  if (backstage != nullptr && std::string_view(backstage) == "1") return false;
  return core::instance_name() == "com.tamlix.app";
}

std::optional<HereFix> find_here(const fs::path& data_dir, bool ask) {
  if (!may_ask_location()) {
    core::debug_line("here: not the app itself (a test copy, the demo or an agent's run), so the system is not asked");
    return std::nullopt;
  }
  auto opened = dbus::open(G_BUS_TYPE_SYSTEM);
  if (!opened) {
    core::debug_linef("here: {}", opened.error());
    return std::nullopt;
  }
  GDBusConnection* bus = opened->get();
  const dbus::Variant client = call(bus, "/org/freedesktop/GeoClue2/Manager", "org.freedesktop.GeoClue2.Manager", "GetClient", nullptr,
                      G_VARIANT_TYPE("(o)"));
  if (!client) return std::nullopt;
  const gchar* raw_path = nullptr;
  g_variant_get(client.get(), "(&o)", &raw_path);
  const std::string path = raw_path;
  // GeoClue's agent asks the owner and remembers his answer itself; the marker
  // only records that the question was put once, as the Settings page tells.
  const fs::path marker = data_dir / "location-asked";
  const bool asked_before = core::exists_no_follow(marker);
  if (!set_property(bus, path.c_str(), "DesktopId", g_variant_new_string("com.tamlix.app")) ||
      !set_property(bus, path.c_str(), "RequestedAccuracyLevel", g_variant_new_uint32(5)))
    return std::nullopt;
  if (!asked_before || ask)
    if (auto made = core::write_file_atomic(marker, ""); !made)
      core::debug_linef("here: could not keep that the question was put: {}", made.error());
  if (call(bus, path.c_str(), "org.freedesktop.GeoClue2.Client", "Start", nullptr, nullptr) == nullptr) return std::nullopt;
  std::optional<HereFix> fix;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!fix && std::chrono::steady_clock::now() < deadline) {
    if (const dbus::Variant loc = get_property(bus, path.c_str(), "org.freedesktop.GeoClue2.Client", "Location")) {
      const std::string location =
          g_variant_is_of_type(loc.get(), G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(loc.get(), nullptr) : "/";
      if (location != "/") fix = fix_at(bus, location);
    }
    if (!fix) std::this_thread::sleep_for(kPoll);
  }
  call(bus, path.c_str(), "org.freedesktop.GeoClue2.Client", "Stop", nullptr, nullptr);
  if (fix) fix->place = reverse_geocode(fix->lat, fix->lon);
  return fix;
}

}  // namespace tamlix::platform
