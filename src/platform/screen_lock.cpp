#include "platform/screen_lock.hpp"

#include "platform/dbus_call.hpp"

namespace tamlix::platform {

std::optional<bool> screen_locked() {
  auto bus = dbus::open(G_BUS_TYPE_SYSTEM);
  if (!bus) return std::nullopt;
  auto value = dbus::property(bus->get(), "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                              "org.freedesktop.login1.Session", "LockedHint", 500);
  if (!value || !g_variant_is_of_type(value->get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value->get()) != FALSE;
}

}  // namespace tamlix::platform
