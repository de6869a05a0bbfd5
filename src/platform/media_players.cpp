#include "platform/media_players.hpp"

#include <gio/gio.h>

#include <memory>

#include <fmt/format.h>

namespace tamlix::platform {
namespace {

constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
// A player that does not answer within this is left as it is.
constexpr int kCallMs = 2000;

struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Bus = std::unique_ptr<GDBusConnection, Unref>;
using Variant = std::unique_ptr<GVariant, Unref>;

std::string take_error(GError* e) {
  std::string s = e != nullptr ? e->message : "unknown error";
  if (e != nullptr) g_error_free(e);
  return s;
}

Result<Bus> open_bus(const std::string& address) {
  GError* e = nullptr;
  GDBusConnection* c =
      address.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e)
          : g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &e);
  if (c == nullptr) return fail(fmt::format("could not reach the session bus: {}", take_error(e)));
  return Bus(c);
}

Result<Variant> call(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* method,
                     GVariant* args) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, name, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            kCallMs, nullptr, &e);
  if (r == nullptr) return fail(take_error(e));
  return Variant(r);
}

}  // namespace

Result<std::vector<std::string>> pause_playing_players(const std::string& bus_address) {
  Bus bus = TAMLIX_TRY(open_bus(bus_address));
  auto names = TAMLIX_TRY(call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ListNames", nullptr));
  std::vector<std::string> paused;
  GVariantIter* it = nullptr;
  g_variant_get(names.get(), "(as)", &it);
  const gchar* name = nullptr;
  while (g_variant_iter_next(it, "&s", &name)) {
    if (!g_str_has_prefix(name, kPrefix)) continue;
    auto status = call(bus.get(), name, kPath, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kPlayer, "PlaybackStatus"));
    if (!status) continue;
    GVariant* inner = nullptr;
    g_variant_get(status->get(), "(v)", &inner);
    const bool playing = inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) &&
                         g_strcmp0(g_variant_get_string(inner, nullptr), "Playing") == 0;
    if (inner != nullptr) g_variant_unref(inner);
    if (playing && call(bus.get(), name, kPath, kPlayer, "Pause", nullptr)) paused.emplace_back(name);
  }
  g_variant_iter_free(it);
  return paused;
}

std::vector<std::string> play_players(const std::string& bus_address, const std::vector<std::string>& names) {
  std::vector<std::string> refused;
  if (names.empty()) return refused;
  auto bus = open_bus(bus_address);
  if (!bus) return {bus.error()};
  for (const auto& name : names)
    if (auto played = call(bus->get(), name.c_str(), kPath, kPlayer, "Play", nullptr); !played)
      refused.push_back(fmt::format("{} would not play again: {}", name, played.error()));
  return refused;
}

}  // namespace tamlix::platform
