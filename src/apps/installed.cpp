/*
 * Reads and writes the list of installed apps, and finds an app's folders, manifest, icon and tile
 * face from its record. Lookups by id go through read_installed_apps, which leaves out records
 * without a usable build folder and refreshes old screens in memory. A change starts from
 * installed_apps_for_change, edits that list and hands the whole of it to write_installed_apps.
 * Neither takes apps_lock, so the caller holds it across all three steps, or two changes could
 * overwrite each other. The JSON lookups at the end turn missing or mistyped values into null or
 * empty text.
 */
#include "apps/installed.hpp"

#include <fmt/format.h>

#include <system_error>

#include "apps/screens.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "packages/local_apps.hpp"

namespace tamlix::apps {
namespace {

namespace fs = std::filesystem;

struct InstalledFile {
  std::uint32_t format = 1;
  std::vector<Installed> apps;
};
TAMLIX_RECORD(InstalledFile, (format), (apps));

// Both limits count the image's own bytes. Base64 makes the URL about a third longer: 262,144
// bytes become some 349,500 characters.
constexpr std::uint64_t kMaxInstalledIcon = 262'144;
constexpr std::uint64_t kMaxPackageIcon = 8'388'608;

// Goes by the ending alone, and case counts: "icon.png" has a type, "icon.PNG" has none.
std::optional<std::string_view> icon_mime(std::string_view icon) {
  if (icon.size() < 4) return std::nullopt;
  if (icon.ends_with(".svg")) return "image/svg+xml";
  if (icon.ends_with(".png")) return "image/png";
  return std::nullopt;
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  return fmt::format("data:{};base64,{}", mime, core::base64_encode(bytes));
}

// The screens of a record that has a page, made again from its manifest when
// the stored value is missing or predates themed backdrops.
void refresh_screens(const fs::path& data_dir, Installed& app) {
  if (!app.entry) return;
  const bool themed_window = app.window.is_object() && app.window.contains("backgrounds") &&
                             app.window["backgrounds"].is_object();
  const bool has_backgrounds = app.screens.is_object() && app.screens.contains("backgrounds");
  // Stored screens are kept unless they are null, or the window has a backgrounds object and the
  // screens have none. The fresh value lives in memory and reaches the file only when a later
  // change writes the list.
  if (!app.screens.is_null() && !(themed_window && !has_backgrounds)) return;
  const core::json::Json manifest = read_app_manifest(data_dir, app);
  const core::json::Json* web = manifest.is_object() && manifest.contains("web") ? &manifest["web"] : nullptr;
  app.screens = resolve_screens(web);
}

// One package entry whole, held to what the package was checked with, or none.
std::optional<std::string> package_entry(const packages::Package& package, const std::string& name,
                                         std::uint64_t cap) {
  // The recorded size is compared with the cap first, so an entry that is too large is never
  // loaded.
  std::uint64_t size = 0;
  if (auto it = package.files.find(name); it != package.files.end()) size = it->second.size();
  else if (auto st = package.streamed.find(name); st != package.streamed.end()) size = st->second.size;
  else return std::nullopt;
  if (size > cap) return std::nullopt;
  auto bytes = packages::check_entry_unchanged(package, name);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::mutex& apps_lock() {
  // Made on first use, which C++ keeps to one thread, so the lock is ready whichever caller comes
  // first.
  static std::mutex lock;
  return lock;
}

fs::path installed_json_path(const fs::path& data_dir) { return data_dir / "apps" / "installed.json"; }

fs::path app_build_dir(const fs::path& data_dir, const Installed& app) {
  return core::app_build_dir(data_dir, app.id, app.build);
}

fs::path app_data_path(const fs::path& data_dir, std::string_view name) {
  return data_dir / "apps" / "data" / std::string(name);
}

std::vector<Installed> read_installed_apps(const fs::path& data_dir) {
  auto text = core::read_text_or_error(installed_json_path(data_dir));
  if (!text || text->empty()) return {};
  auto file = core::json::read_text<InstalledFile>(*text);
  if (!file) return {};
  std::vector<Installed> out;
  for (Installed& app : file->apps) {
    std::error_code ec;
    // The id is checked first because the folder's path is built from it. A record skipped here is
    // also missing from the list a writer starts from, so the next write drops it from the file.
    if (!core::is_valid_app_id(app.id) || !fs::is_directory(app_build_dir(data_dir, app), ec)) continue;
    refresh_screens(data_dir, app);
    out.push_back(std::move(app));
  }
  return out;
}

std::optional<Installed> find_installed_app(const fs::path& data_dir, std::string_view id) {
  // The list belongs to this loop alone, so the match can be moved out of it.
  for (Installed& app : read_installed_apps(data_dir))
    if (app.id == id) return std::move(app);
  return std::nullopt;
}

Result<std::vector<Installed>> installed_apps_for_change(const fs::path& data_dir) {
  const fs::path file = installed_json_path(data_dir);
  auto text = core::read_text_or_error(file);
  // Only text that does not parse is moved aside; an empty file simply means no apps.
  if (text && !text->empty() && !core::json::read_text<InstalledFile>(*text)) {
    auto aside = core::keep_aside(file);
    // If the file cannot be kept, the change stops, because the write that follows would replace
    // it.
    if (!aside)
      return fail(fmt::format("The list of installed apps does not read and could not be kept aside: {}",
                              aside.error()));
    core::debug_line(fmt::format("apps: installed.json did not read; kept as {}", core::path_text(*aside)));
    return std::vector<Installed>{};
  }
  return read_installed_apps(data_dir);
}

Result<void> write_installed_apps(const fs::path& data_dir, const std::vector<Installed>& apps) {
  const fs::path file = installed_json_path(data_dir);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(file.parent_path()), ec.message()));
  InstalledFile out{1, apps};
  // This lock covers the write alone; the span from reading the list to writing it is guarded by
  // apps_lock in the caller.
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  auto written = core::write_file_atomic(file, core::json::write_text(out, true));
  if (!written) return fail(fmt::format("could not write {}: {}", core::path_text(file), written.error()));
  return {};
}

core::json::Json read_app_manifest(const fs::path& data_dir, const Installed& app) {
  auto value = core::read_json_file(app_build_dir(data_dir, app) / "manifest.json");
  return value ? std::move(*value) : core::json::Json();
}

std::optional<std::string> installed_icon_data_url(const fs::path& data_dir, const Installed& app) {
  const auto mime = icon_mime(app.icon);
  if (!mime) return std::nullopt;
  const fs::path icon = app_build_dir(data_dir, app) / app.icon;
  std::error_code ec;
  const auto size = fs::file_size(icon, ec);
  if (ec || size > kMaxInstalledIcon) return std::nullopt;
  // One byte more than the limit is asked for, so a file that grew after its size was read still
  // shows: 262,145 bytes come back and the icon is refused.
  auto bytes = core::read_file_head(icon, kMaxInstalledIcon + 1);
  if (!bytes || bytes->size() > kMaxInstalledIcon) return std::nullopt;
  return data_url(*mime, *bytes);
}

std::string package_icon_data_url(const packages::Package& package) {
  const std::string name = text_at(package.manifest, {"icon"});
  auto bytes = package_entry(package, name, kMaxPackageIcon);
  if (name.empty() || !bytes) return {};
  return data_url(name.ends_with(".svg") ? "image/svg+xml" : "image/png", *bytes);
}

std::string manifest_id(const packages::Package& package) { return text_at(package.manifest, {"id"}); }

std::vector<AppSummary> installed_app_summaries(const fs::path& data_dir) {
  std::vector<AppSummary> out;
  for (const Installed& app : read_installed_apps(data_dir))
    out.push_back({app.id, app.name, read_app_manifest(data_dir, app)});
  return out;
}

std::optional<AppFace> app_face(const fs::path& data_dir, const fs::path& home, std::string_view target) {
  // The form of the target decides the route: a valid app id that is not installed gives none and
  // is not tried as a package file.
  if (core::is_valid_app_id(target)) {
    auto app = find_installed_app(data_dir, target);
    if (!app) return std::nullopt;
    return AppFace{app->name, app->kind == "game", installed_icon_data_url(data_dir, *app)};
  }
  auto source = packages::check_source_folder(data_dir, home, target);
  if (!source || !std::holds_alternative<packages::SourcePackage>(*source)) return std::nullopt;
  auto package = packages::read_package_manifest(std::get<packages::SourcePackage>(*source).path);
  if (!package) return std::nullopt;
  AppFace face;
  const std::string icon = text_at(package->manifest, {"icon"});
  // A package's icon is held to the smaller limit of installed icons here. Without a usable icon
  // the face still comes back, with its name and kind.
  if (auto mime = icon_mime(icon))
    if (auto bytes = package_entry(*package, icon, kMaxInstalledIcon)) face.icon = data_url(*mime, *bytes);
  face.name = text_at(package->manifest, {"name"});
  if (face.name.empty()) face.name = manifest_id(*package);
  face.game = text_at(package->manifest, {"kind"}) == "game";
  return face;
}

Result<void> copy_folder_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fail(ec.message());
  fs::directory_iterator it(from, ec);
  if (ec) return fail(ec.message());
  for (const fs::directory_entry& entry : it) {
    // Looks at the entry itself, not at what a link points to, so a link is neither folder nor
    // file below and is left out. Followed links could lead the copy out of the tree or round in a
    // loop.
    const auto status = entry.symlink_status(ec);
    if (ec) return fail(ec.message());
    const fs::path target = to / entry.path().filename();
    if (fs::is_directory(status)) {
      TAMLIX_TRY(copy_folder_tree(entry.path(), target));
    } else if (fs::is_regular_file(status)) {
      // Replaces a file of the same name; files that are only in the target folder stay.
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail(ec.message());
    }
  }
  return {};
}

// Steps one object deeper per key: {"publisher", "name"} on {"publisher": {"name": "A"}} gives
// "A", and null if publisher is a text. No keys give the value itself. The pointer leads into the
// caller's value, so it holds only while that value lives unchanged.
const core::json::Json* json_at(const core::json::Json& value, std::initializer_list<const char*> keys) {
  const core::json::Json* at = &value;
  for (const char* key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::string text_at(const core::json::Json& value, std::initializer_list<const char*> keys) {
  const core::json::Json* at = json_at(value, keys);
  return at && at->is_string() ? at->get<std::string>() : std::string();
}

std::string manifest_display_name(const core::json::Json& manifest) {
  const core::json::Json* name = json_at(manifest, {"name"});
  // An empty name is still text and is returned as it is; app_face, by contrast, goes on to the id
  // then.
  return name && name->is_string() ? name->get<std::string>() : text_at(manifest, {"id"});
}

std::string app_base(std::string_view id) { return fmt::format("{}://{}/", "zorvapp", id); }

}  // namespace tamlix::apps
