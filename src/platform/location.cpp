#include "platform/location.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <gio/gio.h>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"

namespace tamlix::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr std::chrono::milliseconds kPoll{400};
constexpr std::chrono::seconds kDeadline{10};

struct GeoBus {
  GDBusConnection* c = nullptr;
  ~GeoBus() {
    if (c != nullptr) g_object_unref(c);
  }
};

struct Reply {
  GVariant* v = nullptr;
  ~Reply() {
    if (v != nullptr) g_variant_unref(v);
  }
};

// The call's answer, or none with the error logged.
Reply call(GDBusConnection* bus, const char* path, const char* iface, const char* method, GVariant* args,
           const GVariantType* type) {
  GError* error = nullptr;
  Reply r{g_dbus_connection_call_sync(bus, kService, path, iface, method, args, type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                      &error)};
  if (r.v == nullptr) {
    core::debug_linef("here: {} {} failed: {}", iface, method, error != nullptr ? error->message : "no answer");
    if (error != nullptr) g_error_free(error);
  }
  return r;
}

bool set_property(GDBusConnection* bus, const char* path, const char* name, GVariant* value) {
  return call(bus, path, "org.freedesktop.DBus.Properties", "Set",
              g_variant_new("(ssv)", "org.freedesktop.GeoClue2.Client", name, value), nullptr)
             .v != nullptr;
}

// A property's value (the variant inside the answer), or none.
GVariant* get_property(GDBusConnection* bus, const char* path, const char* iface, const char* name) {
  Reply r = call(bus, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name),
                 G_VARIANT_TYPE("(v)"));
  if (r.v == nullptr) return nullptr;
  GVariant* inner = nullptr;
  g_variant_get(r.v, "(v)", &inner);
  return inner;
}

std::optional<double> double_property(GDBusConnection* bus, const char* path, const char* name) {
  GVariant* v = get_property(bus, path, "org.freedesktop.GeoClue2.Location", name);
  if (v == nullptr) return std::nullopt;
  std::optional<double> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) out = g_variant_get_double(v);
  g_variant_unref(v);
  return out;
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
  GError* error = nullptr;
  GeoBus bus{g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)};
  if (bus.c == nullptr) {
    core::debug_linef("here: no system bus: {}", error != nullptr ? error->message : "unknown");
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  Reply client = call(bus.c, "/org/freedesktop/GeoClue2/Manager", "org.freedesktop.GeoClue2.Manager", "GetClient", nullptr,
                      G_VARIANT_TYPE("(o)"));
  if (client.v == nullptr) return std::nullopt;
  const gchar* raw_path = nullptr;
  g_variant_get(client.v, "(&o)", &raw_path);
  const std::string path = raw_path;
  // GeoClue's agent asks the owner and remembers his answer itself; the marker
  // only records that the question was put once, as the Settings page tells.
  const fs::path marker = data_dir / "location-asked";
  const bool asked_before = core::exists_no_follow(marker);
  if (!set_property(bus.c, path.c_str(), "DesktopId", g_variant_new_string("com.tamlix.app")) ||
      !set_property(bus.c, path.c_str(), "RequestedAccuracyLevel", g_variant_new_uint32(5)))
    return std::nullopt;
  if (!asked_before || ask)
    if (auto made = core::write_file_atomic(marker, ""); !made)
      core::debug_linef("here: could not keep that the question was put: {}", made.error());
  if (call(bus.c, path.c_str(), "org.freedesktop.GeoClue2.Client", "Start", nullptr, nullptr).v == nullptr) return std::nullopt;
  std::optional<HereFix> fix;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!fix && std::chrono::steady_clock::now() < deadline) {
    if (GVariant* loc = get_property(bus.c, path.c_str(), "org.freedesktop.GeoClue2.Client", "Location")) {
      const std::string location = g_variant_is_of_type(loc, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(loc, nullptr) : "/";
      g_variant_unref(loc);
      if (location != "/") fix = fix_at(bus.c, location);
    }
    if (!fix) std::this_thread::sleep_for(kPoll);
  }
  call(bus.c, path.c_str(), "org.freedesktop.GeoClue2.Client", "Stop", nullptr, nullptr);
  return fix;
}

}  // namespace tamlix::platform
