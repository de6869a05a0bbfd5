/*
 * Joins the routines in app manifests with the times kept for them under the data folder, giving
 * one row per routine. Listing first settles whether an app stands in for the built-in morning
 * review and moves the kept time to it, and builds the rows after that, so they show the moved
 * time. Listing can therefore write as well as read. Setting a time checks it against the owning
 * manifest, keeps it, then lists again to return the matching row.
 */
#include "apps/routines.hpp"

#include <fmt/format.h>

#include "apps/installed.hpp"
#include "core/app_log.hpp"
#include "core/text.hpp"

namespace tamlix::apps {
namespace {

namespace fs = std::filesystem;

struct Offer {
  Installed app;
  std::vector<timers::ManifestRoutine> routines;
};

// The kept times are read once for the app and matched by routine id. The loop walks the manifest,
// so a kept time whose id is no longer in it gives no row, and a routine with no kept time has
// null at and days.
void add_rows(std::vector<AppRoutine>& out, const fs::path& data_dir, std::string_view app, std::string_view app_name,
              const std::vector<timers::ManifestRoutine>& routines) {
  const auto kept = timers::read_app_routines(data_dir, app);
  for (const timers::ManifestRoutine& r : routines) {
    AppRoutine row{std::string(app), std::string(app_name), r.id, r.title, r.does, r.path, r.card, nullptr, nullptr};
    if (auto k = kept.find(r.id); k != kept.end()) {
      row.at = k->second.at;
      row.days = k->second.days;
    }
    out.push_back(std::move(row));
  }
}

// The built-in Morning Review's time goes to the installed app whose morning
// card stands in for it, unless that app has a time of its own.
void move_built_in_review(const fs::path& data_dir, const Installed& app, const timers::ManifestRoutine& routine) {
  // No kept built-in time means nothing to move, which is also the state once a move has been
  // cleared up below, so later listings stop here.
  const auto built_in = timers::kept_routine_time(data_dir, timers::built_in_app, "review");
  if (!built_in) return;
  if (!timers::kept_routine_time(data_dir, app.id, routine.id)) {
    // A failed move leaves the built-in's time for the next list.
    if (auto moved = timers::keep_app_routine_time(data_dir, app.id, routine.id, *built_in); !moved) {
      core::debug_linef("routines: {}", moved.error());
      return;
    }
    core::debug_linef("routines: the built-in Morning Review ({} {}) moved to {}'s {}", built_in->days, built_in->at,
                      app.id, routine.id);
  }
  (void)timers::clear_app_routine_time(data_dir, timers::built_in_app, "review");
}

}  // namespace

std::vector<AppRoutine> list_app_routines(const fs::path& data_dir) {
  std::vector<Offer> offers;
  for (Installed& app : read_installed_apps(data_dir)) {
    Offer offer{std::move(app), {}};
    // Read through offer.app because app has already been moved from.
    offer.routines = timers::manifest_routines(read_app_manifest(data_dir, offer.app));
    offers.push_back(std::move(offer));
  }
  // These point into offers, so the vector must be complete before the search: a later push_back
  // could reallocate it and leave them dangling.
  const Offer* stand_in = nullptr;
  const timers::ManifestRoutine* stand_in_routine = nullptr;
  for (const Offer& offer : offers) {
    for (const timers::ManifestRoutine& r : offer.routines)
      if (timers::is_morning_review_routine(r)) {
        stand_in = &offer;
        stand_in_routine = &r;
        break;
      }
    // The inner break leaves just one app's routines; this one ends the search, so the first match
    // in installed order wins.
    if (stand_in) break;
  }
  std::vector<AppRoutine> out;
  if (stand_in)
    move_built_in_review(data_dir, stand_in->app, *stand_in_routine);
  else
    add_rows(out, data_dir, timers::built_in_app, "Tamlix", timers::manifest_routines(timers::morning_review_routine()));
  for (const Offer& offer : offers) add_rows(out, data_dir, offer.app.id, offer.app.name, offer.routines);
  return out;
}

Result<core::json::Json> routine_owner_manifest(const fs::path& data_dir, std::string_view id) {
  if (id == timers::built_in_app) return timers::morning_review_routine();
  auto app = find_installed_app(data_dir, id);
  if (!app) return fail(fmt::format("{} isn't installed", id));
  return read_app_manifest(data_dir, *app);
}

Result<AppRoutine> set_app_routine(const fs::path& data_dir, std::string_view id, std::string_view routine,
                                   std::string_view at, const std::optional<std::string>& days) {
  const core::json::Json manifest = TAMLIX_TRY(routine_owner_manifest(data_dir, id));
  const auto checked = TAMLIX_TRY(timers::check_routine_time(manifest, routine, at, days));
  TAMLIX_TRY(timers::keep_app_routine_time(data_dir, id, routine, checked.kept));
  // The list is a temporary that lives as long as the loop, so the matching row can be moved out
  // of it.
  for (AppRoutine& entry : list_app_routines(data_dir))
    if (entry.app == id && entry.id == routine) return std::move(entry);
  return fail("it didn't keep");
}

}  // namespace tamlix::apps
