/*
 * Tries the desktop's file manager over D-Bus first and falls back to opening the parent folder
 * with the default program. A missing bus, a refused or timed-out call and a path that gives no
 * URL all lead to that same fallback; a path that cannot be resolved fails before either is tried.
 */
#include "platform/file_manager.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/web_url.hpp"
#include "platform/dbus_call.hpp"
#include "platform/opener.hpp"

namespace tamlix::platform {

namespace fs = std::filesystem;

namespace {

// True when the file manager took the request.
bool ask_file_manager(const std::string& uri) {
  auto bus = dbus::open(G_BUS_TYPE_SESSION);
  if (!bus) return false;
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  // g_variant_new empties the builder into the message, so nothing is left to free here, whether
  // or not the call succeeds.
  return dbus::call(bus->get(), {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                                 nullptr, 3000})
      .has_value();
}

}  // namespace

Result<void> show_in_file_manager(const fs::path& path) {
  std::error_code ec;
  // Links are followed here, so the folder shown is the target's, not the link's.
  const fs::path real = fs::canonical(path, ec);
  if (ec) return fail(ec.message());
  auto uri = core::file_url_of(real);
  if (uri && ask_file_manager(*uri)) return {};
  core::debug_linef("file manager: no file manager answered on the session bus; opening the folder of {}",
                    core::path_file_name(real));
  return open_with_default_app(core::path_text(real.parent_path()));
}

}  // namespace tamlix::platform
