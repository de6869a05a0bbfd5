#include "timers/routines.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace tamlix::timers {

namespace fs = std::filesystem;

Result<void> check_web_routines(const ManifestRoutine& r) {
  bool id_ok = r.id.size() <= 40;
  for (char c : r.id) id_ok = id_ok && (core::is_ascii_alnum(c) || c == '-' || c == '_');
  if (!id_ok) return fail(fmt::format("web.routines: id {} is letters, digits, - and _", core::json::json_quoted(r.id)));
  if (r.does == "open") {
    const std::string_view path = r.path ? std::string_view(*r.path) : std::string_view();
    if (path.size() <= 4 || !path.starts_with("app/") || !path.ends_with(".html") ||
        path.find("..") != std::string_view::npos)
      return fail(fmt::format("web.routines {}: does open needs a path, an .html under app/", r.id));
    return {};
  }
  if (r.does == "card") {
    if (!r.card || r.card->empty()) return fail(fmt::format("web.routines {}: does card needs a card type", r.id));
    return {};
  }
  return fail(fmt::format("web.routines {}: does is open or card, not {}", r.id, core::json::json_quoted(r.does)));
}

fs::path app_routines_path(const fs::path& data_dir, std::string_view app_id) {
  if (app_id == "tamlix") return data_dir / "routines.json";
  return data_dir / "apps" / "data" / std::string(app_id) / "routines.json";
}

namespace {

using core::json::Json;

bool is_clock_time(std::string_view time) {
  auto digit = [&](std::size_t i) { return time[i] >= '0' && time[i] <= '9'; };
  if (time.size() != 5 || time[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return false;
  const int hour = (time[0] - '0') * 10 + (time[1] - '0');
  const int minute = (time[3] - '0') * 10 + (time[4] - '0');
  return hour <= 23 && minute <= 59;
}

bool is_days_word(std::string_view days) { return days == "daily" || days == "weekdays" || days == "weekends"; }

// The kept times; a missing or damaged file keeps none.
Json read_kept(const fs::path& file) {
  auto kept = core::read_json_file(file);
  return kept && kept->is_object() ? std::move(*kept) : Json::object();
}

// The kept times for a change under the lock: a file that does not read as
// an object is kept aside first, so the rewrite never takes what the owner had.
Result<Json> read_kept_for_change(const fs::path& file) {
  const std::string text = TAMLIX_TRY(core::read_text_or_error(file));
  if (core::trim_text(text).empty()) return Json::object();
  auto kept = core::json::parse_text(text);
  if (kept && kept->is_object()) return std::move(*kept);
  const auto aside = TAMLIX_TRY(core::keep_aside(file));
  core::debug_linef("routines: {} did not read ({}); kept as {}", file.string(),
                    kept ? std::string("not an object") : kept.error(), aside.string());
  return Json::object();
}

Result<void> write_kept(const fs::path& file, const Json& kept) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    return fail(fmt::format("could not create {}: {}", file.parent_path().string(), core::os_error_text(ec.value())));
  return core::write_file_atomic(file, kept.dump(2));
}

}  // namespace

Json morning_review_routine() {
  return Json{{"routines", Json::array({Json{{"id", "review"}, {"title", "Morning Review"}, {"does", "card"},
                                             {"card", "morning"}}})}};
}

std::optional<RoutineChoice> app_routine_choice(const fs::path& data_dir, std::string_view app_id,
                                                std::string_view routine) {
  const Json kept = read_kept(app_routines_path(data_dir, app_id));
  const auto it = kept.find(std::string(routine));
  if (it == kept.end() || !it->is_object()) return std::nullopt;
  const auto at = it->find("at");
  const auto days = it->find("days");
  if (at == it->end() || days == it->end() || !at->is_string() || !days->is_string()) return std::nullopt;
  return RoutineChoice{at->get<std::string>(), days->get<std::string>()};
}

Result<CheckedRoutine> check_routine_choice(const Json& manifest, std::string_view routine, std::string_view at,
                                            const std::optional<std::string>& days) {
  const Json* found = nullptr;
  if (manifest.is_object()) {
    // An installed manifest keeps them under web; the program's own list has them at the top.
    const Json* list = nullptr;
    if (auto web = manifest.find("web"); web != manifest.end() && web->is_object()) {
      if (auto r = web->find("routines"); r != web->end()) list = &*r;
    } else if (auto r = manifest.find("routines"); r != manifest.end()) {
      list = &*r;
    }
    if (list && list->is_array())
      for (const Json& item : *list)
        if (item.is_object() && item.contains("id") && item["id"].is_string() && item["id"] == routine) {
          found = &item;
          break;
        }
  }
  if (!found) return fail(fmt::format("no routine {} in this app's manifest (web.routines)", routine));
  if (!is_clock_time(at)) return fail("at is HH:MM, 24-hour");
  const std::string chosen_days = days.value_or("daily");
  if (!is_days_word(chosen_days)) return fail("days is daily, weekdays or weekends");
  return CheckedRoutine{*found, RoutineChoice{std::string(at), chosen_days}};
}

Result<void> keep_app_routine_time(const fs::path& data_dir, std::string_view app_id, std::string_view routine,
                                   const RoutineChoice& choice) {
  const fs::path file = app_routines_path(data_dir, app_id);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    return fail(fmt::format("could not create {}: {}", file.parent_path().string(), core::os_error_text(ec.value())));
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  Json kept = TAMLIX_TRY(read_kept_for_change(file));
  kept[std::string(routine)] = Json{{"at", choice.at}, {"days", choice.days}};
  return write_kept(file, kept);
}

Result<void> clear_app_routine_time(const fs::path& data_dir, std::string_view app_id, std::string_view routine) {
  const fs::path file = app_routines_path(data_dir, app_id);
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  Json kept = TAMLIX_TRY(read_kept_for_change(file));
  if (kept.erase(std::string(routine)) == 0) return {};
  return write_kept(file, kept);
}

std::string routine_schedule_text(const RoutineChoice& choice) {
  const std::string_view days = choice.days == "weekdays"   ? "weekdays"
                                : choice.days == "weekends" ? "weekends"
                                                            : "every day";
  int hour = 0;
  int minute = 0;
  if (is_clock_time(choice.at)) {
    hour = (choice.at[0] - '0') * 10 + (choice.at[1] - '0');
    minute = (choice.at[3] - '0') * 10 + (choice.at[4] - '0');
  }
  const int twelve = hour % 12 == 0 ? 12 : hour % 12;
  const std::string_view half = hour < 12 ? "AM" : "PM";
  if (minute == 0) return fmt::format("{} at {} {}", days, twelve, half);
  return fmt::format("{} at {}:{:02} {}", days, twelve, minute, half);
}

Result<void> app_routine_time(const fs::path& data_dir, std::string_view app_id, std::string_view routine,
                              std::string_view time, std::string_view days) {
  if (!is_clock_time(time)) return fail(fmt::format("{} is no time of day (HH:MM)", time));
  if (!is_days_word(days)) return fail(fmt::format("{} is not daily, weekdays or weekends", days));
  return keep_app_routine_time(data_dir, app_id, routine, RoutineChoice{std::string(time), std::string(days)});
}

}  // namespace tamlix::timers
