/*
 * Joins two sources by routine id: what a manifest declares, read fresh from its JSON on each
 * call, and the times kept in routines.json. Declarations pass through manifest_routines, which
 * drops what check_web_routines refuses, and both the listing and the time check build on that
 * filtered list. Reads of the kept times take no lock and treat a bad file as empty, while both
 * writers go through change_kept, which reads, changes and rewrites the file under its lock. A
 * time is meant to pass check_routine_time before keep_app_routine_time stores it, because the
 * store itself checks nothing.
 */
#include "timers/routines.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace tamlix::timers {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

constexpr std::size_t kMaxRoutines = 4;

// The length is tested before any digit is looked up, so a short text is never indexed past its
// end. "7:30" fails on length, and "24:00" has the right shape but fails on the hour.
bool is_clock_time(std::string_view time) {
  auto digit = [&](std::size_t i) { return time[i] >= '0' && time[i] <= '9'; };
  if (time.size() != 5 || time[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return false;
  const int hour = (time[0] - '0') * 10 + (time[1] - '0');
  const int minute = (time[3] - '0') * 10 + (time[4] - '0');
  return hour <= 23 && minute <= 59;
}

bool is_days_word(std::string_view days) { return days == "daily" || days == "weekdays" || days == "weekends"; }

// A string member that says something, trimmed.
std::optional<std::string> trimmed_text(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  std::string text(core::trim_text(it->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

// The map a file's text holds; none when the text is anything else.
std::optional<std::map<std::string, Kept>> parse_kept(std::string_view text) {
  auto parsed = core::json::parse_text(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::map<std::string, Kept> out;
  for (const auto& [id, value] : parsed->items()) {
    // One bad entry rejects the whole map instead of being skipped. Otherwise change_kept would
    // take the rest as a good file and its rewrite would lose that entry. Only the types are
    // checked here, so `at` and `days` may still hold words that check_routine_time would refuse.
    if (!value.is_object()) return std::nullopt;
    auto at = value.find("at");
    auto days = value.find("days");
    if (at == value.end() || days == value.end() || !at->is_string() || !days->is_string()) return std::nullopt;
    out[id] = Kept{at->get<std::string>(), days->get<std::string>()};
  }
  return out;
}

// Keys in byte order, indented by two, no line feed at the end.
std::string render_kept(const std::map<std::string, Kept>& kept) {
  Json out = Json::object();
  for (const auto& [id, k] : kept) out[id] = Json{{"at", k.at}, {"days", k.days}};
  return out.dump(2);
}

Result<void> make_parent(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    return fail(fmt::format("could not create {}: {}", file.parent_path().string(), core::os_error_text(ec.value())));
  return {};
}

// One change of the app's file, read and written under its lock. A file that
// does not read is kept aside first, so the rewrite never takes what the
// owner had.
template <class Change>
Result<void> change_kept(const fs::path& file, Change&& change) {
  TAMLIX_TRY(make_parent(file));
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  std::map<std::string, Kept> kept;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    // A read error leaves here before anything is written, so a file that can't be read stays as
    // it is.
    const std::string text = TAMLIX_TRY(core::read_text_or_error(file));
    if (core::trim_text(text).empty()) {
      // An empty file holds nothing to keep aside.
    } else if (auto parsed = parse_kept(text)) {
      kept = std::move(*parsed);
    } else {
      const auto aside = TAMLIX_TRY(core::keep_aside(file));
      core::debug_linef("routines: {} did not read; kept as {}", file.string(), aside.string());
    }
  }
  // A change that answers false ends in success without a write. `kept` is still empty here if the
  // file was missing, blank or set aside, so the change then starts from nothing.
  if (!change(kept)) return {};
  return core::write_file_atomic(file, render_kept(kept));
}

}  // namespace

Result<void> check_web_routines(const ManifestRoutine& r) {
  bool id_ok = r.id.size() <= 40;
  for (char c : r.id) id_ok = id_ok && (core::is_ascii_alnum(c) || c == '-' || c == '_');
  if (!id_ok) return fail(fmt::format("web.routines: id {} is letters, digits, - and _", core::json::json_quoted(r.id)));
  if (r.does == "open") {
    // A missing path becomes an empty view and fails the length test. Two dots in a row are
    // refused anywhere, also inside a name: "app/a..b.html" fails, "app/day/plan.html" passes.
    const std::string_view path = r.path ? std::string_view(*r.path) : std::string_view();
    if (path.size() <= 4 || !path.starts_with("app/") || !path.ends_with(".html") ||
        path.find("..") != std::string_view::npos)
      return fail(fmt::format("web.routines {}: does open needs a path, an .html under app/", r.id));
    return {};
  }
  if (r.does == "card") {
    // Only the presence of a card type is checked; which types exist is not known here.
    if (!r.card || r.card->empty()) return fail(fmt::format("web.routines {}: does card needs a card type", r.id));
    return {};
  }
  return fail(fmt::format("web.routines {}: does is open or card, not {}", r.id, core::json::json_quoted(r.does)));
}

std::vector<ManifestRoutine> manifest_routines(const Json& manifest) {
  std::vector<ManifestRoutine> out;
  if (!manifest.is_object()) return out;
  auto web = manifest.find("web");
  if (web == manifest.end() || !web->is_object()) return out;
  auto list = web->find("routines");
  if (list == web->end() || !list->is_array()) return out;
  // The limit counts entries looked at, not routines accepted. With five entries of which the
  // second is broken, the answer holds the first, third and fourth; the fifth does not move up.
  for (std::size_t i = 0; i < list->size() && i < kMaxRoutines; ++i) {
    const Json& entry = (*list)[i];
    if (!entry.is_object()) continue;
    auto id = trimmed_text(entry, "id");
    auto title = trimmed_text(entry, "title");
    auto does = trimmed_text(entry, "does");
    if (!id || !title || !does) continue;
    ManifestRoutine r{std::move(*id), std::move(*title), std::move(*does), trimmed_text(entry, "path"),
                      trimmed_text(entry, "card")};
    // The sentence of a broken rule is dropped here, so one bad routine doesn't cost the app its
    // others.
    if (check_web_routines(r)) out.push_back(std::move(r));
  }
  return out;
}

bool is_morning_review_routine(const ManifestRoutine& routine) {
  // `card` is optional, and an absent one compares unequal to "morning", so no separate test is
  // needed.
  return routine.does == "card" && routine.card == "morning";
}

Json morning_review_routine() {
  // Has the web.routines shape of a manifest, so manifest_routines, app_routine_entries and
  // check_routine_time take it like an app's own.
  return Json{{"web", Json{{"routines", Json::array({Json{{"id", "review"},
                                                          {"title", "Morning Review"},
                                                          {"does", "card"},
                                                          {"card", "morning"}}})}}}};
}

fs::path app_routines_path(const fs::path& data_dir, std::string_view app_id) {
  if (app_id == built_in_app) return data_dir / "routines.json";
  return data_dir / "apps" / "data" / std::string(app_id) / "routines.json";
}

// A failed read and a text that doesn't parse both give an empty map. Nothing is moved or repaired
// on this path; setting a bad file aside is left to change_kept.
std::map<std::string, Kept> read_app_routines(const fs::path& data_dir, std::string_view app_id) {
  auto text = core::read_file_or_empty(app_routines_path(data_dir, app_id));
  if (!text) return {};
  return parse_kept(*text).value_or(std::map<std::string, Kept>{});
}

std::optional<Kept> kept_routine_time(const fs::path& data_dir, std::string_view app_id, std::string_view routine) {
  const auto kept = read_app_routines(data_dir, app_id);
  auto it = kept.find(std::string(routine));
  if (it == kept.end()) return std::nullopt;
  return it->second;
}

Result<void> keep_app_routine_time(const fs::path& data_dir, std::string_view app_id, std::string_view routine,
                                   const Kept& time) {
  return change_kept(app_routines_path(data_dir, app_id), [&](std::map<std::string, Kept>& kept) {
    kept[std::string(routine)] = time;
    return true;
  });
}

Result<void> clear_app_routine_time(const fs::path& data_dir, std::string_view app_id, std::string_view routine) {
  const fs::path file = app_routines_path(data_dir, app_id);
  // This look without the lock spares creating the folder and the file when no time was kept.
  // Another writer may remove the entry before the lock is taken, so the erase below checks again
  // and writes only if it removed something.
  if (!kept_routine_time(data_dir, app_id, routine)) return {};
  return change_kept(file, [&](std::map<std::string, Kept>& kept) { return kept.erase(std::string(routine)) > 0; });
}

Json app_routine_entries(const fs::path& data_dir, std::string_view app_id, const Json& manifest) {
  const auto kept = read_app_routines(data_dir, app_id);
  Json list = Json::array();
  for (const ManifestRoutine& r : manifest_routines(manifest)) {
    // The manifest decides what is listed. A kept time whose routine is no longer declared doesn't
    // appear, but stays in the file and shows again if the id returns.
    auto k = kept.find(r.id);
    Json entry = Json::object();
    entry["id"] = r.id;
    entry["title"] = r.title;
    entry["does"] = r.does;
    entry["at"] = k == kept.end() ? Json() : Json(k->second.at);
    entry["days"] = k == kept.end() ? Json() : Json(k->second.days);
    list.push_back(std::move(entry));
  }
  return list;
}

Result<CheckedRoutine> check_routine_time(const Json& manifest, std::string_view routine, std::string_view at,
                                          const std::optional<std::string>& days) {
  std::optional<ManifestRoutine> found;
  // The temporary list lives until the loop ends, so the match can be moved out of it. With
  // duplicate ids the first in manifest order wins.
  for (ManifestRoutine& r : manifest_routines(manifest))
    if (r.id == routine) {
      found = std::move(r);
      break;
    }
  if (!found)
    return fail(fmt::format("no routine {} in this app's manifest (web.routines)", core::json::json_quoted(routine)));
  if (!is_clock_time(at)) return fail("at is HH:MM, 24-hour");
  const std::string chosen_days = days.value_or("daily");
  if (!is_days_word(chosen_days)) return fail("days is daily, weekdays or weekends");
  return CheckedRoutine{std::move(*found), Kept{std::string(at), chosen_days}};
}

std::string routine_schedule_text(const Kept& kept) {
  // Any word other than the two named here reads as "every day", also one that came from a file
  // edited by hand.
  const std::string_view days = kept.days == "weekdays"   ? "weekdays"
                                : kept.days == "weekends" ? "weekends"
                                                          : "every day";
  int hour = 0;
  int minute = 0;
  // The file's `at` may be any string, so its shape is tested before the digits are picked out. A
  // malformed one leaves 0:00 and reads as "12 AM".
  if (is_clock_time(kept.at)) {
    hour = (kept.at[0] - '0') * 10 + (kept.at[1] - '0');
    minute = (kept.at[3] - '0') * 10 + (kept.at[4] - '0');
  }
  // Hours 0 and 12 both leave remainder 0 and are shown as 12. "19:30" gives 7 and PM, so "7:30
  // PM"; "00:05" gives "12:05 AM"; "08:00" drops its minutes and gives "8 AM".
  const int twelve = hour % 12 == 0 ? 12 : hour % 12;
  const std::string_view half = hour < 12 ? "AM" : "PM";
  if (minute == 0) return fmt::format("{} at {} {}", days, twelve, half);
  return fmt::format("{} at {}:{:02} {}", days, twelve, minute, half);
}

}  // namespace tamlix::timers
