/*
 * Gathers what the permissions view shows from outside the guards' own file: installed apps, an
 * app's grants and the notification decisions for web origins. The app list comes through a
 * callback handed in at start-up, while grants and decisions are read from JSON files at each
 * call, with nothing cached. The readers give an empty list or map for input they cannot use, and
 * only saving a decision reports an error. One mutex guards the callback slot, another the
 * notification file.
 */
#include "guards/permission_sources.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json.hpp"

namespace tamlix::guards {
namespace fs = std::filesystem;
using core::json::Json;

namespace {

std::mutex& notifications_lock() {
  static std::mutex m;
  return m;
}

bool is_web_address(std::string_view origin) {
  for (std::string_view scheme : {"https://", "http://"})
    if (origin.starts_with(scheme) && origin.size() > scheme.size()) return true;
  return false;
}

}  // namespace

std::mutex& reader_lock() {
  static std::mutex m;
  return m;
}
InstalledAppsReader& reader_slot() {
  static InstalledAppsReader r;
  return r;
}

void set_installed_apps_reader(InstalledAppsReader reader) {
  std::lock_guard lock(reader_lock());
  reader_slot() = std::move(reader);
}

std::vector<AppSummary> installed_app_summaries(const fs::path& data_folder) {
  InstalledAppsReader reader;
  {
    // The reader is copied under the lock but called after it is released, so a slow reader holds
    // nobody up and one that sets a new reader cannot deadlock.
    std::lock_guard lock(reader_lock());
    reader = reader_slot();
  }
  return reader ? reader(data_folder) : std::vector<AppSummary>{};
}

// The length test comes first because front() and back() are undefined on an empty view. With no
// slash or dot admitted, an accepted id stays a single folder name below apps/data; app_data_path
// does no such check itself.
bool valid_app_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '-' || id.back() == '-') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

fs::path app_data_path(const fs::path& data_folder, std::string_view app_id) {
  return data_folder / "apps" / "data" / std::string(app_id);
}

std::vector<std::pair<std::string, bool>> app_grants(const fs::path& data_folder, std::string_view app_id) {
  std::vector<std::pair<std::string, bool>> out;
  if (!valid_app_id(app_id)) return out;
  auto doc = core::read_json_file(app_data_path(data_folder, app_id) / "grants.json");
  if (!doc || !doc->is_object()) return out;
  // Values that are not booleans are passed over one by one: {"a":true,"b":"yes"} gives just a.
  for (const auto& [key, value] : doc->items())
    if (value.is_boolean()) out.emplace_back(key, value.get<bool>());
  return out;
}

std::map<std::string, std::string> site_notification_decisions(const fs::path& data_folder) {
  std::map<std::string, std::string> out;
  std::lock_guard lock(notifications_lock());
  auto doc = core::read_json_file(data_folder / "site-notifications.json");
  if (!doc || !doc->is_object()) return out;
  auto sites = doc->find("sites");
  if (sites == doc->end() || !sites->is_object()) return out;
  for (const auto& [origin, state] : sites->items())
    if (state.is_string() && (state == "granted" || state == "denied")) out[origin] = state.get<std::string>();
  return out;
}

Result<void> site_notify_save(const fs::path& data_folder, std::string_view origin, std::string_view state) {
  if (!is_web_address(origin)) return fail("not a web address");
  if (state != "granted" && state != "denied" && state != "default") return fail("granted, denied or default");
  std::map<std::string, std::string> decisions = site_notification_decisions(data_folder);
  std::lock_guard lock(notifications_lock());
  // "default" is stored as no entry at all, since the reader recognises only "granted" and
  // "denied".
  if (state == "default") decisions.erase(std::string(origin));
  else decisions[std::string(origin)] = std::string(state);
  Json sites = Json::object();
  for (const auto& [o, s] : decisions) sites[o] = s;
  Json doc = Json::object();
  doc["sites"] = std::move(sites);
  return core::write_file_atomic(data_folder / "site-notifications.json", core::json::dump_pretty(doc));
}

}  // namespace tamlix::guards
