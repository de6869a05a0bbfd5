/*
 * Wraps GIO's blocking D-Bus calls so that what they return is owned by smart pointers and a
 * GError becomes a failed Result. Callers open a bus and pass its raw pointer to call or property,
 * keeping the Bus alive meanwhile; property is itself built on call.
 */
#include "platform/dbus_call.hpp"

#include <fmt/format.h>

namespace tamlix::platform::dbus {

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

Result<Bus> open(GBusType type, const std::string& address) {
  GError* error = nullptr;
  // A connection by address gets none of g_bus_get_sync's setup, so the flags ask for the client's
  // side of authentication and for the Hello message a bus expects first.
  GDBusConnection* bus =
      address.empty() ? g_bus_get_sync(type, nullptr, &error)
                      : g_dbus_connection_new_for_address_sync(
                            address.c_str(),
                            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                            nullptr, nullptr, &error);
  if (bus == nullptr)
    return fail(fmt::format("no {} bus: {}", type == G_BUS_TYPE_SYSTEM ? "system" : "session", take_error(error)));
  return Bus(bus);
}

Result<Variant> call(GDBusConnection* bus, const Call& c) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, c.name, c.path, c.iface, c.method, c.args, c.reply,
                                                G_DBUS_CALL_FLAGS_NONE, c.timeout_ms, nullptr, &error);
  if (reply == nullptr) return fail(take_error(error));
  return Variant(reply);
}

Result<Variant> property(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                         const char* property, int timeout_ms) {
  Variant reply = TAMLIX_TRY(call(bus, {name, path, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", iface, property), G_VARIANT_TYPE("(v)"), timeout_ms}));
  GVariant* inner = nullptr;
  // This takes a reference of its own on the inner value, which therefore survives the release of
  // reply. The "(v)" asked for above makes an answer of another type fail in call first.
  g_variant_get(reply.get(), "(v)", &inner);
  if (inner == nullptr) return fail(fmt::format("{} has no {}", iface, property));
  return Variant(inner);
}

}  // namespace tamlix::platform::dbus
