/*
 * Builds the one record that shows what the assistant may use, and takes single entries of it
 * back. permissions_summary starts from permissions.json and joins it with the brains, HQ's folder
 * grants, the Google connectors, the app grants and the site notification decisions.
 * revoke_permission picks the store to change by kind; a folder can sit in two places, so it goes
 * through revoke_outside_folder and then ops.forget. The folder and app work is reached through
 * the std::function members of HqFolderOps, which are tested for being set before they are called.
 */
#include "guards/permissions_view.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/google_connectors_file.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "guards/permission_sources.hpp"
#include "guards/permissions.hpp"

namespace tamlix::guards {
namespace fs = std::filesystem;
using core::json::Json;

namespace {

struct Google {
  const char* key;
  const char* name;
};
// These accounts get a row even when permissions.json has no entry for them, and their rows come
// first, in this order.
constexpr Google google_accounts[] = {{"gmail", "Gmail"}, {"calendar", "Google Calendar"}, {"drive", "Google Drive"}};

std::string shown_account_name(std::string key) {
  std::replace(key.begin(), key.end(), '_', ' ');
  return key;
}

}  // namespace

PermissionsView permissions_summary(const fs::path& data_folder, const fs::path& home, const fs::path& hq,
                                    const HqFolderOps& folders) {
  PermissionsView view;
  // There is no error return: trouble with permissions.json is passed on in view.damaged while the
  // rest of the view is still filled.
  const Permissions perms = read_permissions_json(data_folder);
  view.guard = perms.guard;
  view.damaged = perms.damaged;
  view.brains = brain_protection(data_folder, home);
  if (folders.allowed && !hq.empty())
    for (const auto& f : folders.allowed(data_folder, hq, home))
      view.folders.push_back({f.string(), core::tilde_home_path(f.string(), home)});

  for (const auto& [key, s] : perms.sites) view.sites.push_back({key, s.read, s.send, s.seen});
  // The sort is stable, so sites with equal seen values keep the order they have in perms.sites.
  std::stable_sort(view.sites.begin(), view.sites.end(),
                   [](const SiteRow& a, const SiteRow& b) { return a.seen > b.seen; });

  auto connectors = core::connectors::read_google_connectors(data_folder);
  // A key without an entry in perms.accounts keeps the AccountRow defaults: read and send true,
  // seen 0.
  auto row_for = [&](const std::string& key, std::string name, std::string state) {
    AccountRow row{key, std::move(name), std::move(state)};
    if (auto it = perms.accounts.find(key); it != perms.accounts.end()) {
      row.read = it->second.read;
      row.send = it->second.send;
      row.seen = it->second.seen;
    }
    return row;
  };
  for (const auto& g : google_accounts) {
    // Stays "unknown" both when the connectors could not be read and when they hold no entry for
    // this key.
    std::string state = "unknown";
    if (connectors)
      for (const auto& c : *connectors)
        if (c.key == g.key) {
          state = c.state;
          break;
        }
    view.accounts.push_back(row_for(g.key, g.name, std::move(state)));
  }
  for (const auto& [key, s] : perms.accounts) {
    // The built-in accounts already have their rows from the loop above; without this test a used
    // "gmail" would be listed twice.
    if (std::ranges::any_of(google_accounts, [&](const Google& g) { return key == g.key; })) continue;
    view.accounts.push_back(row_for(key, shown_account_name(key), "used"));
  }

  // One row per app and kind, so an app without grants does not appear.
  for (const auto& app : installed_app_summaries(data_folder))
    for (const auto& [kind, granted] : app_grants(data_folder, app.id))
      view.apps.push_back({app.id, app.name, kind, granted});
  for (const auto& [origin, state] : site_notification_decisions(data_folder))
    view.notifications.push_back({origin, state});
  return view;
}

Result<void> revoke_outside_folder(const fs::path& hq, const fs::path& home, std::string_view folder,
                                   const HqFolderOps& ops) {
  // Both functions are needed to compare entries; calling an empty std::function would throw.
  if (!ops.normalize || !ops.resolve_entry) return fail("HQ's folders can't be changed in this copy");
  const fs::path settings = hq / ".viviro" / "settings.json";
  std::error_code ec;
  // Links are resolved first, so the read and the write below act on the same real file. canonical
  // also fails on a missing file, which is therefore an error and not an empty list.
  const fs::path real = fs::canonical(settings, ec);
  if (ec)
    return fail(fmt::format("could not open {}: {}; nothing was changed", settings.string(),
                            core::os_error_text(ec.value())));
  auto text = core::read_text_or_error(real);
  if (!text) return fail(fmt::format("could not read {}: {}; nothing was changed", settings.string(), text.error()));
  auto parsed = core::json::parse_text(core::without_bom(*text));
  if (!parsed) return fail(fmt::format("HQ's settings.json is not valid JSON ({}); nothing was changed", parsed.error()));
  Json doc = std::move(*parsed);
  const fs::path target = ops.normalize(fs::path(std::string(folder)));
  if (!doc.is_object()) return {};
  auto perms = doc.find("permissions");
  if (perms == doc.end() || !perms->is_object()) return {};
  // An iterator into doc: assigning through it below edits doc in place, and the other settings
  // are written back with it.
  auto list = perms->find("additionalDirectories");
  if (list == perms->end() || !list->is_array()) return {};
  Json kept = Json::array();
  bool removed = false;
  for (const auto& entry : *list) {
    // Both sides are normalised before comparing, so "~/work" matches the full path it stands for.
    // Entries that are not strings are kept as they are.
    if (entry.is_string() &&
        ops.normalize(ops.resolve_entry(entry.get<std::string>(), hq, home)) == target) {
      removed = true;
      continue;
    }
    kept.push_back(entry);
  }
  // Without a match the file is not rewritten, so its formatting stays untouched.
  if (!removed) return {};
  *list = std::move(kept);
  return core::write_file_atomic(real, core::json::dump_pretty(doc) + "\n");
}

Result<void> revoke_permission(const fs::path& data_folder, const fs::path& home, const fs::path& hq,
                               std::string_view kind, std::string_view key, const std::optional<std::string>& what,
                               const HqFolderOps& ops) {
  if (kind == "site" || kind == "account") return set_permission(data_folder, kind, key, false, false);
  if (kind == "app") {
    if (!what) return fail("which permission");
    // The id names a folder: nothing but an app id may reach the path.
    if (!valid_app_id(key)) return fail(fmt::format("no such app: {}", key));
    if (!ops.forget_app_grant) return fail("apps are not available in this copy of Tamlix");
    return ops.forget_app_grant(data_folder, key, *what);
  }
  if (kind == "folder") {
    // HQ's settings come first: if they can't be changed, the error is returned and the grant in
    // the data folder is not forgotten.
    TAMLIX_TRY(revoke_outside_folder(hq, home, key, ops));
    if (ops.forget && ops.normalize) return ops.forget(data_folder, ops.normalize(fs::path(std::string(key))));
    return {};
  }
  if (kind == "notification") return site_notify_save(data_folder, key, "default");
  return fail(fmt::format("no such kind: {}", kind));
}

Result<void> set_guard(const fs::path& data_folder, bool on) {
  return change_permissions(data_folder, ChangeBy::owner, [&](Permissions& p) -> Result<void> {
    p.guard = on;
    return {};
  });
}

}  // namespace tamlix::guards
