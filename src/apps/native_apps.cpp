#include "apps/native_apps.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "apps/installed.hpp"
#include "core/files.hpp"

namespace tamlix::apps {

namespace fs = std::filesystem;

fs::path native_autostart_marker(const fs::path& data_dir, std::string_view id) {
  return app_data_path(data_dir, id) / "native" / "open-with-tamlix";
}

Result<void> set_native_autostart(const fs::path& data_dir, std::string_view id, bool on) {
  auto app = find_installed_app(data_dir, id);
  if (!app) return fail(fmt::format("{} isn't installed", id));
  if (!app->native) return fail(fmt::format("{} isn't a native app", app->name));
  const fs::path marker = native_autostart_marker(data_dir, id);
  std::error_code ec;
  if (!on) {
    fs::remove(marker, ec);
    if (ec) return fail(core::os_error_text(ec.value()));
    return {};
  }
  fs::create_directories(marker.parent_path(), ec);
  if (ec) return fail(core::os_error_text(ec.value()));
  return core::write_file_atomic(marker, "1\n");
}

Result<void> quit_native_app(const fs::path& data_dir, std::string_view id) {
  if (!find_installed_app(data_dir, id)) return fail(fmt::format("{} isn't installed", id));
  // Native programs are never started on Linux, so there is none to stop.
  return {};
}

}  // namespace tamlix::apps
