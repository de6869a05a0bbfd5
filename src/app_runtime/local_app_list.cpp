/*
 * Backs the list of the owner's local app folders and the actions on them. Listing lets HQ
 * discovery run first, then turns each registry entry with a readable manifest into a view,
 * comparing it with the installed copy to see whether that runs from the folder. Opening and
 * loading a build go through the folder-run calls and then tell the pages, while removal closes
 * the app's screens before it uninstalls and unregisters. The time of the last discovery and the
 * close hook are process-wide, each behind a mutex of its own.
 */
#include "app_runtime/local_app_list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_runtime/app_views.hpp"
#include "app_runtime/build_watch.hpp"
#include "app_runtime/folder_apps.hpp"
#include "apps/app_list.hpp"
#include "apps/installed.hpp"
#include "apps/uninstall.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "hq/welcome.hpp"
#include "packages/local_apps.hpp"
#include "packages/local_folders.hpp"
#include "packages/vapp.hpp"
#include "packages/vapp_manifest.hpp"
#include "platform/file_manager.hpp"

namespace tamlix::app_runtime {
namespace fs = std::filesystem;
using core::json::Json;
namespace {

// The icon is carried inline as base64, which grows it by a third: a file of exactly 524,288 bytes
// still passes and becomes 699,052 characters.
constexpr std::uintmax_t kIconLimit = 524'288;

std::mutex discovery_mutex;
std::optional<std::chrono::steady_clock::time_point> last_discovery;

// Whether the installed copy of the id runs from this very folder.
bool runs_from(const fs::path& data_dir, const std::optional<apps::Installed>& installed, std::string_view path) {
  if (!installed || installed->source != "folder") return false;
  // Two folders can name the same id in their manifests, so the folder recorded for the id is
  // compared with this one.
  const auto synced = packages::find_local_app(data_dir, installed->id);
  return synced && core::same_path(*synced, fs::path(path));
}

void discover_now_and_then(const fs::path& data_dir, const fs::path& home) {
  {
    // The time is stamped before the scan and the lock let go, so a second listing that arrives
    // during a slow scan returns at once instead of waiting or scanning too. At exactly 15 s it
    // still skips. The steady clock keeps a change of the system time from stretching the pause.
    std::lock_guard lock(discovery_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (last_discovery && now - *last_discovery <= kDiscoveryPause) return;
    last_discovery = now;
  }
  const core::Settings settings = core::load_settings(data_dir, home);
  take_in_hq_apps(data_dir, home, settings.hq_root, core::unix_now_secs());
}

std::string lowered_name(const FolderView& v) { return core::lower_text(v.name); }

}  // namespace

std::vector<std::string> take_in_hq_apps(const fs::path& data_dir, const fs::path& home, const fs::path& hq,
                                         std::int64_t now) {
  std::vector<std::string> names;
  for (const std::string& id : discover_hq_apps(data_dir, home, hq, now)) {
    const auto installed = apps::find_installed_app(data_dir, id);
    names.push_back(installed && !installed->name.empty() ? installed->name : id);
  }
  if (names.empty()) return names;
  core::debug_linef("local apps: made in HQ, now in Apps → Local: {}", fmt::join(names, ", "));
  apps::emit_apps_changed(data_dir);
  return names;
}

void take_in_hq_apps_later(const fs::path& data_dir, const fs::path& home, const fs::path& hq) {
  // The paths are captured by value because the thread outlives this call. The 5 s wait is longer
  // than kDiscoveryQuietSecs (4), and this look neither reads nor sets last_discovery, so the 15 s
  // pause doesn't hold it back.
  auto started = core::start_detached("hq-apps-after-turn", [data_dir, home, hq] {
    // A turn's last files may still be landing; an app folder counts as finished only once quiet.
    if (core::sleep_unless_quitting(std::chrono::seconds(5))) take_in_hq_apps(data_dir, home, hq, core::unix_now_secs());
  });
  if (!started) core::debug_linef("local apps: the look for apps made in HQ didn't start: {}", started.error());
}

std::string folder_icon(const fs::path& folder, const core::json::Json& manifest) {
  const auto icon = packages::json_str(manifest, "icon");
  if (!icon || icon->empty() || icon->find("..") != std::string_view::npos || packages::check_package_path(*icon))
    return "";
  const fs::path file = folder / std::string(*icon);
  auto st = core::sys::stat(file, false);
  if (!st || !S_ISREG(st->st_mode) || static_cast<std::uintmax_t>(st->st_size) > kIconLimit) return "";
  auto bytes = core::read_bytes_or_empty(core::FileBelow{folder, std::string(*icon)});
  // A size that differs from the stat means the file changed in between or was read short, so it
  // gives no icon instead of a broken one.
  if (!bytes || bytes->size() != static_cast<std::size_t>(st->st_size)) return "";
  // The type goes by the ending alone, in lower case: "a.JPG" is labelled image/png.
  std::string_view type = "image/png";
  if (icon->ends_with(".svg")) type = "image/svg+xml";
  else if (icon->ends_with(".jpg") || icon->ends_with(".jpeg")) type = "image/jpeg";
  return fmt::format("data:{};base64,{}", type, core::base64_encode(*bytes));
}

std::vector<FolderView> list_folder_views(const fs::path& data_dir, const fs::path& home) {
  discover_now_and_then(data_dir, home);
  const bool internal = hq::update_channel_name_internal();
  std::vector<FolderView> views;
  // Collected during the loop and dropped afterwards in one update, matched by path, so a
  // different folder registered meanwhile stays.
  std::set<std::string> unreadable;
  for (const core::Entry& e : core::read_local_apps(data_dir).folders) {
    auto manifest = packages::read_local_manifest(e.path);
    if (!manifest) {
      unreadable.insert(e.path);
      continue;
    }
    FolderView v;
    v.path = e.path;
    v.shown = core::tilde_home_path(e.path, home);
    v.id = manifest_text(*manifest, "id");
    v.name = manifest_text(*manifest, "name");
    v.kind = manifest_text(*manifest, "kind");
    v.category = manifest_text(*manifest, "category");
    v.version = manifest_text(*manifest, "version");
    v.summary = manifest_text(*manifest, "summary");
    v.how = e.how;
    const auto installed = apps::find_installed_app(data_dir, v.id);
    v.running = runs_from(data_dir, installed, e.path);
    if (installed) v.other_copy = other_copy_origin(data_dir, *installed);
    v.error = e.error;
    v.zorv = internal && apps::internal_manifest(*manifest);
    // The icon is read from disk only for a folder that doesn't run here; a running one leaves it
    // empty.
    if (!v.running) v.icon = folder_icon(e.path, *manifest);
    views.push_back(std::move(v));
  }
  if (!unreadable.empty())
    (void)packages::update_local_apps(data_dir, [&](core::Registry& registry) {
      std::erase_if(registry.folders, [&](const core::Entry& e) { return unreadable.contains(e.path); });
    });
  std::stable_sort(views.begin(), views.end(),
                   [](const FolderView& a, const FolderView& b) { return lowered_name(a) < lowered_name(b); });
  return views;
}

namespace {
std::mutex close_mutex;
std::function<void(const std::string&, const std::string&)> close_hook;
}  // namespace

void set_close_app_screens(std::function<void(const std::string& id, const std::string& reason)> close) {
  std::lock_guard lock(close_mutex);
  close_hook = std::move(close);
}

void close_app_screens(const std::string& id, const std::string& reason) {
  std::function<void(const std::string&, const std::string&)> hook;
  {
    // The hook is copied out and called without the lock, so a slow hook, or one that sets a new
    // hook, doesn't block or deadlock on close_mutex.
    std::lock_guard lock(close_mutex);
    hook = close_hook;
  }
  if (hook) return hook(id, reason);
  // Without a hook the view ends here, while the window is looked up and closed on the main
  // thread; id and reason are copied into that task.
  end_view(id, reason);
  (void)core::post_to_main_thread([id, reason] {
    const std::string label = std::string(app_window_prefix) + id;
    if (core::window_is_open(label)) {
      core::debug_linef("apps: closing {} ({})", label, reason);
      (void)core::close_window(label);
    }
  });
}

Result<void> remove_local_app(const fs::path& data_dir, std::string_view given) {
  const std::string path = TAMLIX_TRY(packages::known_local_folder(data_dir, given));
  // An unreadable manifest gives no id: the folder is still taken off the list, but nothing is
  // uninstalled.
  const auto manifest = packages::read_local_manifest(path);
  const std::string id = manifest ? manifest_text(*manifest, "id") : "";
  if (!id.empty()) {
    const auto installed = apps::find_installed_app(data_dir, id);
    if (runs_from(data_dir, installed, path)) {
      // The screens go before the files they use. The registry is changed last, so when the
      // uninstall fails the folder is still listed and removal can be tried again.
      close_app_screens(id, "uninstalled");
      TAMLIX_TRY(apps::remove_installed_app(data_dir, id));
    }
  }
  TAMLIX_TRY(packages::update_local_apps(data_dir, [&](core::Registry& registry) {
    std::erase_if(registry.folders, [&](const core::Entry& e) { return e.path == path; });
    if (std::find(registry.hidden.begin(), registry.hidden.end(), path) == registry.hidden.end())
      registry.hidden.push_back(path);
  }));
  apps::emit_apps_changed(data_dir);
  return {};
}

Result<std::string> open_local_app(const fs::path& data_dir, const fs::path& home, std::string_view given,
                                   bool replace, const RouteFunction& route) {
  const std::string path = TAMLIX_TRY(packages::known_local_folder(data_dir, given));
  refresh_open_apps();
  auto run = run_folder_app(data_dir, home, path, replace);
  // Sent before the result is looked at, because a failed run also records its outcome on the
  // folder's entry and the pages should show it.
  apps::emit_apps_changed(data_dir);
  const FolderRun ran = TAMLIX_TRY(std::move(run));
  if (replace) {
    const std::string key = packages::folder_key(path);
    (void)packages::update_local_apps(data_dir, [&](core::Registry& registry) {
      for (core::Entry& e : registry.folders)
        if (e.path == key) e.kept = true;
    });
  }
  return open_app(data_dir, ran.app.id, route);
}

Result<bool> load_app_build(const fs::path& data_dir, const fs::path& home, std::string_view id) {
  const auto folder = packages::find_local_app(data_dir, id);
  if (!folder) return fail(fmt::format("{} doesn't run from a folder of yours", id));
  auto run = refresh_local_app(data_dir, home, *folder, false);
  apps::emit_apps_changed(data_dir);
  const FolderRun ran = TAMLIX_TRY(std::move(run));
  if (auto port = app_view_port_now()) {
    // The app may be on screen as a view, in its own window or both; whichever label exists is
    // reloaded.
    const std::vector<std::string> labels = {app_view_label(id), std::string(app_window_prefix) + std::string(id)};
    (void)on_main_now<bool>([p = *port, labels] {
      for (const std::string& label : labels)
        if (p->exists(label)) p->run_script(label, "location.reload()");
      return true;
    });
  }
  // Title and waiting mark are updated whether or not the refresh rebuilt anything; a failed
  // refresh has returned by now and leaves both as they were.
  retitle_app_window(data_dir, id, false);
  emit_build_waiting(id, false);
  return ran.rebuilt;
}

Result<void> reveal_local_app(const fs::path& data_dir, std::string_view given) {
  const std::string path = TAMLIX_TRY(packages::known_local_folder(data_dir, given));
  return platform::show_in_file_manager(fs::path(path) / "manifest.json");
}

}  // namespace tamlix::app_runtime
