/*
 * Looks up a package's native program in its manifest and keeps the marker file that asks for an
 * app to open at start. The lookup goes by a platform word, and "linux" matches neither branch, so
 * read_native_manifest gives none here. The marker's presence is the whole autostart state: one
 * call creates or removes it, another tests for it.
 */
#include "apps/native_apps.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"

namespace tamlix::apps {
namespace fs = std::filesystem;
using core::json::Json;
namespace {

// A missing key and a value that isn't a string both come back as none, so callers need a single
// test.
std::optional<std::string> text_in(const core::json::Json& manifest, std::initializer_list<const char*> keys) {
  const core::json::Json* v = json_at(manifest, keys);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

// On macos the path is the bundle and the executable lies inside it: app "native/macos/Foo.app"
// with executable "Foo" gives "native/macos/Foo.app/Contents/MacOS/Foo". On windows both fields
// hold the exe path.
std::optional<NativeEntry> native_entry_for(const core::json::Json& manifest, std::string_view platform) {
  if (platform == "macos")
    if (auto app = text_in(manifest, {"native", "macos", "app"}))
      return NativeEntry{"macos", *app,
                         fmt::format("{}/Contents/MacOS/{}", *app,
                                     text_in(manifest, {"native", "macos", "executable"}).value_or(""))};
  if (platform == "windows")
    if (auto exe = text_in(manifest, {"native", "windows", "exe"})) return NativeEntry{"windows", *exe, *exe};
  return std::nullopt;
}

std::optional<NativeEntry> read_native_manifest(const core::json::Json& manifest) {
  return native_entry_for(manifest, kThisPlatform);
}

std::string platform_name(std::string_view platform) {
  if (platform == "macos") return "Mac";
  if (platform == "windows") return "Windows";
  return "this computer";
}

fs::path native_data_folder(const fs::path& data_dir, std::string_view id) {
  return app_data_path(data_dir, id) / "native";
}

fs::path native_autostart_marker(const fs::path& data_dir, std::string_view id) {
  return native_data_folder(data_dir, id) / "open-with-tamlix";
}

bool native_opens_with_tamlix(const fs::path& data_dir, std::string_view id) {
  auto st = core::sys::stat(native_autostart_marker(data_dir, id), true);
  // A folder or other non-regular file of that name does not count as the marker.
  return st && S_ISREG(st->st_mode);
}

Result<bool> launch_native_app(const fs::path&, const Installed& app) {
  if (!app.native) return fail(fmt::format("{} isn't a native app", app.name));
  const std::string word = platform_name(app.native->platform);
  return fail(fmt::format("{} is a {} app, and this is not a {}", app.name, word, word));
}

Result<void> set_native_autostart(const fs::path& data_dir, std::string_view id, bool on) {
  auto app = find_installed_app(data_dir, id);
  if (!app) return fail(fmt::format("{} isn't installed", id));
  if (!app->native) return fail(fmt::format("{} isn't a native app", app->name));
  const fs::path marker = native_autostart_marker(data_dir, id);
  std::error_code ec;
  if (!on) {
    // Removing a marker that isn't there sets no error, so switching off twice succeeds.
    fs::remove(marker, ec);
    if (ec) return fail(core::os_error_text(ec.value()));
    return {};
  }
  // The app may have no native folder yet, and the marker is written inside it; a folder that
  // already exists is no error.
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
