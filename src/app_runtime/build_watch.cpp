/*
 * Takes a fresh fingerprint of each open folder app's folder on every pass, compares it with the
 * stored one, and reports when the two part or meet again. app_build_watch owns the BuildWatch
 * that build_watch_pass keeps its memory in; after each pass it emits the news, then sets window
 * titles from the same announced map. News goes out only on a change, while titles are checked on
 * each pass that finds a window.
 */
#include "app_runtime/build_watch.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app_runtime/app_views.hpp"
#include "apps/installed.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "packages/local_apps.hpp"
#include "packages/local_folders.hpp"

namespace tamlix::app_runtime {
namespace fs = std::filesystem;

// Gives nothing unless the app is installed with source "folder", its local folder is found, and
// the local apps list has an entry under that folder's key. sig may still be empty, which the
// callers take as no build to compare with.
std::optional<SyncedFolder> synced_folder_of(const fs::path& data_dir, std::string_view id) {
  const auto app = apps::find_installed_app(data_dir, id);
  if (!app || app->source != "folder") return std::nullopt;
  const auto folder = packages::find_local_app(data_dir, id);
  if (!folder) return std::nullopt;
  const std::string key = packages::folder_key(*folder);
  for (const core::Entry& e : core::read_local_apps(data_dir).folders)
    if (e.path == key) return SyncedFolder{*folder, e.sig};
  return std::nullopt;
}

bool build_waiting(const fs::path& data_dir, std::string_view id) {
  const auto synced = synced_folder_of(data_dir, id);
  return synced && !synced->sig.empty() && packages::folder_fingerprint(synced->folder) != synced->sig;
}

// A fingerprint must be the same in two passes running before it is announced, so a build still
// being written stays quiet. With A stored, passes that read B, C, C announce on the third only; a
// later D, D announces again, and a return to A sends waiting = false.
std::vector<BuildNews> build_watch_pass(const fs::path& data_dir, const std::vector<std::string>& open,
                                        BuildWatch& watch) {
  auto is_open = [&](const auto& item) { return std::find(open.begin(), open.end(), item.first) != open.end(); };
  // Closed apps are forgotten, so an app opened again needs two equal passes anew.
  std::erase_if(watch.seen, [&](const auto& item) { return !is_open(item); });
  std::erase_if(watch.announced, [&](const auto& item) { return !is_open(item); });
  std::vector<BuildNews> news;
  for (const std::string& id : open) {
    const auto synced = synced_folder_of(data_dir, id);
    if (!synced) continue;
    const std::string now = packages::folder_fingerprint(synced->folder);
    const auto seen = watch.seen.find(id);
    const auto announced = watch.announced.find(id);
    if (synced->sig.empty() || synced->sig == now) {
      if (announced != watch.announced.end()) {
        watch.announced.erase(announced);
        news.push_back({id, false});
      }
    } else if (seen != watch.seen.end() && seen->second == now &&
               (announced == watch.announced.end() || announced->second != now)) {
      watch.announced[id] = now;
      core::debug_linef("local apps: a new build of {} waits in its folder; the one open stays", id);
      news.push_back({id, true});
    }
    // Must stay after the comparison above: stored earlier, the old fingerprint would be lost and
    // a folder still changing would look settled.
    watch.seen[id] = now;
  }
  return news;
}

void emit_build_waiting(std::string_view id, bool waiting) {
  (void)core::emit_to_pages("dovrin://app-build-waiting",
                            core::json::Json({{"id", std::string(id)}, {"waiting", waiting}}).dump(),
                            core::EventTarget::every_window);
}

void retitle_app_window(const fs::path& data_dir, std::string_view id, bool waiting) {
  auto port = app_view_port_now();
  if (!port || !(*port)->window_title || !(*port)->set_window_title) return;
  const auto app = apps::find_installed_app(data_dir, id);
  if (!app) return;
  const std::string label = fmt::format("{}{}", app_window_prefix, id);
  const std::string wanted =
      waiting ? fmt::format("{} (new build ready: close and open it again to play it)", app->name) : app->name;
  (void)on_main_now<bool>([p = *port, label, wanted] {
    const auto title = p->window_title(label);
    // Only a title that differs is set, so the watch can call this on each pass without touching
    // the window again.
    if (title && *title != wanted) p->set_window_title(label, wanted);
    return true;
  });
}

void app_build_watch() {
  BuildWatch watch;
  while (core::sleep_unless_quitting(std::chrono::seconds(2))) {
    refresh_open_apps();
    const auto data = core::app_config_dir();
    if (!data) continue;
    const std::vector<std::string> open = open_apps();
    for (const BuildNews& n : build_watch_pass(*data, open, watch)) emit_build_waiting(n.id, n.waiting);
    if (!core::has_window()) continue;
    for (const std::string& id : open)
      if (synced_folder_of(*data, id)) retitle_app_window(*data, id, watch.announced.contains(id));
  }
}

}  // namespace tamlix::app_runtime
