#include "platform/media_players.hpp"

#include <fmt/format.h>

#include "platform/dbus_call.hpp"

namespace tamlix::platform {
namespace {

constexpr const char* kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
// A player that does not answer within this is left as it is.
constexpr int kCallMs = 2000;

using dbus::Bus;
using dbus::Variant;

Result<Variant> call(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* method,
                     GVariant* args) {
  return dbus::call(bus, {name, path, iface, method, args, nullptr, kCallMs});
}

}  // namespace

Result<std::vector<std::string>> pause_playing_players(const std::string& bus_address) {
  Bus bus = TAMLIX_TRY(dbus::open(G_BUS_TYPE_SESSION, bus_address));
  auto names = TAMLIX_TRY(call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ListNames", nullptr));
  std::vector<std::string> paused;
  GVariantIter* it = nullptr;
  g_variant_get(names.get(), "(as)", &it);
  const gchar* name = nullptr;
  while (g_variant_iter_next(it, "&s", &name)) {
    if (!g_str_has_prefix(name, kPrefix)) continue;
    auto status = dbus::property(bus.get(), name, kPath, kPlayer, "PlaybackStatus", kCallMs);
    if (!status) continue;
    const bool playing = g_variant_is_of_type(status->get(), G_VARIANT_TYPE_STRING) &&
                         g_strcmp0(g_variant_get_string(status->get(), nullptr), "Playing") == 0;
    if (playing && call(bus.get(), name, kPath, kPlayer, "Pause", nullptr)) paused.emplace_back(name);
  }
  g_variant_iter_free(it);
  return paused;
}

std::vector<std::string> play_players(const std::string& bus_address, const std::vector<std::string>& names) {
  std::vector<std::string> refused;
  if (names.empty()) return refused;
  auto bus = dbus::open(G_BUS_TYPE_SESSION, bus_address);
  if (!bus) return {bus.error()};
  for (const auto& name : names)
    if (auto played = call(bus->get(), name.c_str(), kPath, kPlayer, "Play", nullptr); !played)
      refused.push_back(fmt::format("{} would not play again: {}", name, played.error()));
  return refused;
}

}  // namespace tamlix::platform
