#include "apps/routines.hpp"

#include <fmt/format.h>

#include "apps/installed.hpp"
#include "core/app_log.hpp"
#include "core/text.hpp"

namespace tamlix::apps {
namespace {

namespace fs = std::filesystem;

// The manifest's routines that a listing may show: at most four, each with an
// id, a title of 1 to 40 characters and a known "does".
std::vector<const core::json::Json*> offered_routines(const core::json::Json& routines) {
  std::vector<const core::json::Json*> out;
  if (!routines.is_array()) return out;
  for (const core::json::Json& r : routines) {
    if (out.size() == 4) break;
    if (!r.is_object()) continue;
    const std::string id = text_at(r, {"id"});
    const std::string title = text_at(r, {"title"});
    const std::string does = text_at(r, {"does"});
    const std::size_t length = core::char_count(title);
    if (id.empty() || length < 1 || length > 40 || (does != "open" && does != "card")) continue;
    out.push_back(&r);
  }
  return out;
}

std::optional<std::string> text_member(const core::json::Json& r, const char* key) {
  const core::json::Json* v = json_at(r, {key});
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

AppRoutine routine_entry(const fs::path& data_dir, std::string_view app, std::string_view app_name, const core::json::Json& r) {
  AppRoutine entry{std::string(app), std::string(app_name), text_at(r, {"id"}), text_at(r, {"title"}),
                   text_at(r, {"does"}), text_member(r, "path"), text_member(r, "card"), nullptr, nullptr};
  if (auto kept = timers::app_routine_choice(data_dir, app, entry.id)) {
    entry.at = kept->at;
    entry.days = kept->days;
  }
  return entry;
}

bool is_morning_card(const core::json::Json& r) { return text_at(r, {"does"}) == "card" && text_at(r, {"card"}) == "morning"; }

}  // namespace

std::vector<AppRoutine> list_app_routines(const fs::path& data_dir) {
  struct Offer {
    Installed app;
    std::vector<const core::json::Json*> routines;
    core::json::Json manifest;
  };
  std::vector<Offer> offers;
  for (Installed& app : read_installed_apps(data_dir)) {
    Offer offer{std::move(app), {}, nullptr};
    offer.manifest = read_app_manifest(data_dir, offer.app);
    if (const core::json::Json* routines = json_at(offer.manifest, {"web", "routines"})) offer.routines = offered_routines(*routines);
    offers.push_back(std::move(offer));
  }

  std::vector<AppRoutine> out;
  const core::json::Json own = timers::morning_review_routine();
  const Offer* stand_in = nullptr;
  const core::json::Json* stand_in_routine = nullptr;
  for (const Offer& offer : offers)
    for (const core::json::Json* r : offer.routines)
      if (!stand_in && is_morning_card(*r)) {
        stand_in = &offer;
        stand_in_routine = r;
      }
  if (stand_in) {
    // The app's morning card takes the program's own review's place, and its time once.
    const std::string routine = text_at(*stand_in_routine, {"id"});
    if (auto kept = timers::app_routine_choice(data_dir, timers::built_in_app, "review")) {
      if (!timers::app_routine_choice(data_dir, stand_in->app.id, routine)) {
        if (auto moved = timers::keep_app_routine_time(data_dir, stand_in->app.id, routine, *kept); !moved) {
          core::debug_linef("routines: {}", moved.error());
          kept.reset();
        } else {
          core::debug_linef("routines: the built-in Morning Review ({}) moved to {}'s {}", kept->at, stand_in->app.id,
                            routine);
        }
      }
      if (kept) (void)timers::clear_app_routine_time(data_dir, timers::built_in_app, "review");
    }
  } else {
    for (const core::json::Json* r : offered_routines(own["routines"]))
      out.push_back(routine_entry(data_dir, timers::built_in_app, "Tamlix", *r));
  }
  for (const Offer& offer : offers)
    for (const core::json::Json* r : offer.routines) out.push_back(routine_entry(data_dir, offer.app.id, offer.app.name, *r));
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
  const auto checked = TAMLIX_TRY(timers::check_routine_choice(manifest, routine, at, days));
  TAMLIX_TRY(timers::keep_app_routine_time(data_dir, id, routine, checked.choice));
  for (AppRoutine& entry : list_app_routines(data_dir))
    if (entry.app == id && entry.id == routine) return std::move(entry);
  return fail("it didn't keep");
}

}  // namespace tamlix::apps
