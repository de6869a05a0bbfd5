#pragma once
// This area's one way onto the desktop's message buses: a bus and a reply
// that release themselves, one synchronous call, and GError's words. Only
// the area's own sources include it (it brings in GIO).
#include <gio/gio.h>

#include <memory>
#include <string>

#include "core/result.hpp"

namespace tamlix::platform::dbus {

struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Bus = std::unique_ptr<GDBusConnection, Unref>;
using Variant = std::unique_ptr<GVariant, Unref>;

// The error's message ("unknown error" for none); the error is freed.
std::string take_error(GError* error);

// The session or system bus: "no session bus: …" / "no system bus: …". A
// non-empty address (a private bus in tests) is reached in its place.
Result<Bus> open(GBusType type, const std::string& address = {});

struct Call {
  const char* name;
  const char* path;
  const char* iface;
  const char* method;
  GVariant* args = nullptr;  // floating; the call takes it
  const GVariantType* reply = nullptr;
  int timeout_ms = 5000;
};

// The answer, or the bus's error words.
Result<Variant> call(GDBusConnection* bus, const Call& c);

// The value inside org.freedesktop.DBus.Properties.Get's answer.
Result<Variant> property(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                         const char* property, int timeout_ms = 5000);

}  // namespace tamlix::platform::dbus
