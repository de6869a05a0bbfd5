#include "platform/gtk/desktop_look.hpp"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "core/app_log.hpp"

namespace tamlix::platform {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

std::string take_error(GError* error) {
  std::string why = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return why;
}

struct Watch {
  std::function<void(DesktopLook)> seen;
  GDBusConnection* bus = nullptr;
};

// Older portals answer Read with the value wrapped once more.
DesktopLook look_of(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  DesktopLook look = DesktopLook::unknown;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) look = color_scheme_look(g_variant_get_uint32(v));
  g_variant_unref(v);
  return look;
}

void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (g_strcmp0(space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) static_cast<Watch*>(data)->seen(look_of(value));
  g_variant_unref(value);
}

void read_look(Watch* watch, const char* method);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    const bool no_read_one = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    const std::string why = take_error(error);
    // A portal older than ReadOne still has Read.
    if (no_read_one && watch->seen) {
      read_look(watch, "Read");
      return;
    }
    core::debug_linef("desktop look: the portal gave no color-scheme ({}); the toolkit's theme says", why);
    watch->seen(DesktopLook::unknown);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  watch->seen(look_of(value));
  g_variant_unref(value);
  g_variant_unref(reply);
}

void read_look(Watch* watch, const char* method) {
  g_dbus_connection_call(watch->bus, kPortal, kPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, on_read, watch);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  GError* error = nullptr;
  watch->bus = g_bus_get_finish(result, &error);
  if (watch->bus == nullptr) {
    core::debug_linef("desktop look: no session bus ({}); the toolkit's theme says", take_error(error));
    watch->seen(DesktopLook::unknown);
    return;
  }
  g_dbus_connection_signal_subscribe(watch->bus, nullptr, kSettings, "SettingChanged", kPath, kNamespace,
                                     G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, on_changed, watch, nullptr);
  read_look(watch, "ReadOne");
}

}  // namespace

DesktopLook color_scheme_look(std::uint32_t value) {
  if (value == 1) return DesktopLook::dark;
  if (value == 2) return DesktopLook::light;
  return DesktopLook::unknown;
}

void watch_desktop_look(std::function<void(DesktopLook)> seen) {
  // One watch for the run: the signal keeps calling it.
  static Watch watch;
  if (watch.seen) return;
  watch.seen = std::move(seen);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, &watch);
}

}  // namespace tamlix::platform
