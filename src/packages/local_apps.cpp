/*
 * Reads and changes the registry of local app folders, and judges whether a typed text may be read
 * as an app. Changes go through update_local_apps, which holds the file lock from the read to the
 * write, while the lookups read the registry afresh on each call. add_local_app joins both halves:
 * check_source_folder settles the path, read_local_manifest the id, and the entry is then found by
 * its path text or appended. check_source_folder takes an app id or a full path, finds an allowed
 * base above the path and walks down from it part by part.
 */
#include "packages/local_apps.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "hq/hq_place.hpp"
#include "packages/local_folders.hpp"
#include "packages/vapp.hpp"
#include "packages/vapp_manifest.hpp"

namespace tamlix::packages {
namespace {

namespace fs = std::filesystem;

// The error code keeps a missing or unreachable path from throwing; it just counts as no folder.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A file that is there but does not read as a registry: kept aside before a
// write replaces it, so the folders it lists are not lost.
void keep_unreadable_registry_aside(const fs::path& file) {
  if (!core::exists_no_follow(file)) return;
  auto text = core::read_text_or_error(file);
  if (text && core::json::read_text<core::Registry>(*text)) return;
  if (auto aside = core::keep_aside(file))
    core::debug_line(fmt::format("local apps: local.json did not read; kept it as {}", core::path_file_name(*aside)));
  else
    core::debug_line(fmt::format("local apps: local.json did not read and could not be kept aside: {}", aside.error()));
}

// Lower case. Windows' and macOS' own roots, and Linux's system folders
// (a disk that holds a system, mounted as a drive).
const std::array<std::string_view, 34> kSystemFolders = {
    "windows", "program files", "program files (x86)", "programdata", "users", "documents and settings",
    "$recycle.bin", "system volume information", "recovery", "perflogs", "boot", "config.msi", "msocache",
    "system", "applications", "private", "volumes",
    "bin", "dev", "etc", "lib", "lib32", "lib64", "libx32", "lost+found", "proc", "root", "run", "sbin", "srv",
    "sys", "tmp", "usr", "var"};


// The components of `path` below `base` (raw, ".." kept), or none when it does not lie under it.
std::optional<std::vector<std::string>> components_below(const fs::path& path, const fs::path& base) {
  // Whole components are compared, not characters: /home/me/apps/x lies below /home/me and gives
  // apps, x, while /home/menu/x does not. An empty base is refused because it would match every
  // path.
  const auto p = core::path_components(path), b = core::path_components(base);
  if (b.empty() || p.size() < b.size() || !std::equal(b.begin(), b.end(), p.begin())) return std::nullopt;
  return std::vector<std::string>(p.begin() + static_cast<std::ptrdiff_t>(b.size()), p.end());
}

}  // namespace

// The table is in lower case, so the name is lowered before the search: "Windows" and "WINDOWS"
// both match.
bool system_folder_name(std::string_view part) {
  const std::string lower = core::ascii_lower(core::lossy_utf8(part));
  return std::find(kSystemFolders.begin(), kSystemFolders.end(), lower) != kSystemFolders.end();
}


std::string local_apps_json(const core::Registry& registry) { return core::json::write_pretty(registry); }

std::string folder_key(const fs::path& folder) { return core::path_text(folder); }

Result<core::Entry> add_local_app(const fs::path& data_dir, const fs::path& home, const fs::path& folder,
                                  std::string_view how) {
  // A folder that is handed in goes through the same checks as typed text, and from here on the
  // path that came out of them is the key.
  const AppSource source = TAMLIX_TRY(check_source_folder(data_dir, home, folder_key(folder)));
  const auto* resolved = std::get_if<SourceFolder>(&source);
  if (!resolved) return fail("that isn't an app's folder");
  const core::json::Json manifest = TAMLIX_TRY(read_local_manifest(resolved->path));
  const std::string id(json_str(manifest, "id").value_or(""));
  const std::string key = resolved->path;
  core::Entry added;
  TAMLIX_TRY(update_local_apps(data_dir, [&](core::Registry& registry) {
    // Adding a folder again takes it off the hidden list.
    std::erase(registry.hidden, key);
    core::Entry& entry = local_entry_for(registry, key);
    entry.id = id;
    // An entry that was merely "found" takes the new origin; one that already has another origin
    // keeps it.
    if (entry.how.empty() || entry.how == "found") entry.how = std::string(how);
    // Copied out, because `entry` refers into a registry that is gone once update_local_apps
    // returns.
    added = entry;
  }));
  return added;
}

// The reference points into `registry.folders`: appending another entry may move the vector and
// leave it dangling.
core::Entry& local_entry_for(core::Registry& registry, std::string_view key) {
  for (core::Entry& e : registry.folders)
    if (e.path == key) return e;
  registry.folders.push_back({std::string(key), "", "", "", std::nullopt, 0, false});
  return registry.folders.back();
}

Result<void> update_local_apps(const fs::path& data_dir, const std::function<void(core::Registry&)>& change) {
  std::error_code ec;
  fs::create_directories(data_dir / "apps", ec);
  if (ec) return fail(core::os_error_text(ec.value()));
  const fs::path file = core::local_apps_path(data_dir);
  // Taken before the read and held until the write has returned, so that two updates can't both
  // start from the same old list and lose one change. `change` runs under this lock.
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  keep_unreadable_registry_aside(file);
  core::Registry registry = core::read_local_apps(data_dir);
  change(registry);
  registry.format = 1;
  return core::write_file_atomic(file, local_apps_json(registry));
}

std::optional<fs::path> find_local_app(const fs::path& data_dir, std::string_view id) {
  auto copy = core::local_copy_of_app(data_dir, id);
  if (!copy) return std::nullopt;
  return copy->folder;
}

std::optional<fs::path> local_folder_of_id(const fs::path& data_dir, std::string_view id) {
  if (auto synced = find_local_app(data_dir, id)) return synced;
  // The first entry with the id decides: if its folder is gone the answer is none, even when a
  // later entry has the same id and a folder that is there.
  for (const core::Entry& e : core::read_local_apps(data_dir).folders)
    if (e.id == id) return is_dir(e.path) ? std::optional<fs::path>(e.path) : std::nullopt;
  return std::nullopt;
}

std::vector<std::string> local_app_folders(const fs::path& data_dir) {
  std::vector<std::string> out;
  for (core::Entry& e : core::read_local_apps(data_dir).folders)
    if (is_dir(e.path)) out.push_back(std::move(e.path));
  return out;
}

// Compares text without resolving anything, so another spelling of a listed folder is refused.
Result<std::string> known_local_folder(const fs::path& data_dir, std::string_view folder) {
  for (const core::Entry& e : core::read_local_apps(data_dir).folders)
    if (e.path == folder) return e.path;
  return fail("that folder isn't one of your local apps");
}



Result<AppSource> check_source_folder(const fs::path& data_dir, const fs::path& home, std::string_view text) {
  std::vector<std::string> drives;
  for (const hq::HqDrive& drive : hq::hq_volume_info(home))
    if (!drive.system) drives.push_back(drive.root);
  return check_source_folder(data_dir, home, text, drives);
}

Result<AppSource> check_source_folder(const fs::path& data_dir, const fs::path& home, std::string_view text,
                                      const std::vector<std::string>& drives) {
  const std::string_view trimmed = core::trim_text(text);
  if (trimmed.empty()) return fail("say which app");
  // Ids come before paths, so a bare word is looked up as an app and not as a relative folder. An
  // installed app wins over a local one of the same id.
  if (core::is_valid_app_id(trimmed)) {
    if (core::find_installed_app(data_dir, trimmed)) return SourceInstalled{std::string(trimmed)};
    // The folder found for an id is put through the path checks as well; being listed in the
    // registry does not exempt it.
    if (auto folder = local_folder_of_id(data_dir, trimmed))
      return check_source_folder(data_dir, home, folder_key(*folder), drives);
    return fail(fmt::format("no app called {} is installed or in Apps → Local; give the folder it was built in", trimmed));
  }
  fs::path path;
  // Joining an absolute remainder replaces the home folder: "~//etc" becomes /etc, which the base
  // check below then judges like any other path. A bare "~" is not expanded and fails as not
  // absolute.
  if (trimmed == "~/") path = home;
  else if (trimmed.starts_with("~/")) path = home / std::string(trimmed.substr(2));
  else path = std::string(trimmed);
  if (!path.is_absolute()) return fail("give the app's folder (or a .vapp) by its full path");
  const std::string shown = core::tilde_home_path(core::path_text(path), home);

  struct Base {
    fs::path path;
    const char* itself;
    bool drive;
  };
  // The order counts, since the first base that contains the path is used: a drive mounted inside
  // the home folder is judged by the home rules.
  std::vector<Base> bases{{home, "that's your whole home folder", false}};
  const fs::path hq = core::load_settings(data_dir, home).hq_root;
  // An HQ folder set to the root would put the whole file system below an allowed base.
  const bool hq_usable = !hq.empty() && hq.is_absolute() && hq.has_parent_path() && hq != hq.root_path();
  if (hq_usable) bases.push_back({hq, "that's your whole HQ folder, not an app", false});
  for (const std::string& drive : drives) bases.push_back({drive, "that's a whole drive, not an app", true});
  std::error_code ec;
  // When the HQ folder is reached through a link, its real place is a base too, so either spelling
  // is accepted.
  if (hq_usable)
    if (const fs::path resolved = fs::canonical(hq, ec); !ec && !core::same_path(resolved, hq))
      bases.push_back({resolved, "that's your whole HQ folder, not an app", false});

  const Base* base = nullptr;
  std::vector<std::string> rest;
  for (const Base& b : bases)
    if (auto below = components_below(path, b.path)) {
      base = &b;
      rest = std::move(*below);
      break;
    }
  if (!base)
    return fail(fmt::format("Tamlix sends apps from your home folder, your HQ folder or a folder on one of this "
                            "computer's drives, and {} is none of those",
                            shown));
  if (rest.empty()) return fail(base->itself);
  const std::string refused = fmt::format("Tamlix won't send anything from {}", shown);
  // Looks at the first part below a drive alone: with a drive at /media/disk,
  // /media/disk/Windows/x is refused and /media/disk/work/bin is not. Below home and HQ such names
  // are allowed, so ~/bin passes.
  if (base->drive && system_folder_name(rest.front())) return fail(refused);
  fs::path walked = base->path;
  for (const std::string& part : rest) {
    // The parts are as typed, so ".." is still visible here and can't climb out of the base.
    // Hidden names and "Library" are refused at any depth.
    if (part == ".." || part == "." || part.starts_with('.') || part == "Library") return fail(refused);
    walked /= part;
    // Checked part by part, because a link in the middle could lead outside the base. A part that
    // doesn't exist passes here and is reported below as not there.
    if (auto st = core::sys::stat(walked, false); st && S_ISLNK(st->st_mode)) return fail("that path goes through a link");
  }
  auto looked = core::sys::stat(path, true);
  if (!looked) return fail(fmt::format("{} isn't there", shown));
  const struct stat& st = *looked;
  if (S_ISDIR(st.st_mode)) {
    // The manifest has to be there as a regular file; its contents are left to
    // read_local_manifest.
    if (auto manifest = core::sys::stat(path / "manifest.json", true); manifest && S_ISREG(manifest->st_mode))
      return SourceFolder{core::path_text(path)};
    return fail("that folder has no manifest.json: it isn't an app yet (node vapp.mjs new makes one)");
  }
  if (S_ISREG(st.st_mode)) {
    // The extension is compared with its case, so app.VAPP is refused.
    if (path.extension() != ".vapp") return fail("that isn't an app's folder or a .vapp");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPackageBytes) return fail("that package is over 2 GiB");
    return SourcePackage{core::path_text(path)};
  }
  return fail("that isn't an app's folder or a .vapp");
}

}  // namespace tamlix::packages
