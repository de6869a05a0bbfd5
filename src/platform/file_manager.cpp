#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/web_url.hpp"
#include "platform/opener.hpp"

namespace tamlix::platform {

namespace fs = std::filesystem;

namespace {

// True when the file manager took the request.
bool ask_file_manager(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

Result<void> show_in_file_manager(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return fail(ec.message());
  auto uri = core::file_url_of(real);
  if (uri && ask_file_manager(*uri)) return {};
  core::debug_linef("file manager: no file manager answered on the session bus; opening the folder of {}",
                    core::path_file_name(real));
  return open_with_default_app(core::path_text(real.parent_path()));
}

}  // namespace tamlix::platform
