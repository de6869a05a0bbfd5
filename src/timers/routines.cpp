#include "timers/routines.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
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

Result<void> app_routine_time(const fs::path& data_dir, std::string_view app_id, std::string_view routine,
                              std::string_view time, std::string_view days) {
  bool valid_time = time.size() == 5 && time[2] == ':' && time[0] >= '0' && time[0] <= '2' && time[1] >= '0' &&
                    time[1] <= '9' && time[3] >= '0' && time[3] <= '5' && time[4] >= '0' && time[4] <= '9' &&
                    (time[0] < '2' || time[1] <= '3');
  if (!valid_time) return fail(fmt::format("{} is no time of day (HH:MM)", time));
  if (days != "daily" && days != "weekdays" && days != "weekends")
    return fail(fmt::format("{} is not daily, weekdays or weekends", days));
  fs::path file = app_routines_path(data_dir, app_id);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("could not create {}: {}", file.parent_path().string(), core::os_error_text(ec.value())));
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  // A damaged file reads as no kept times.
  nlohmann::json kept = nlohmann::json::object();
  if (auto old = core::read_json_file(file); old && old->is_object()) kept = nlohmann::json::parse(old->dump());
  kept[std::string(routine)] = nlohmann::json{{"at", time}, {"days", days}};
  // std::map keeps the routine ids in byte order; "at" sorts before "days".
  return core::write_file_atomic(file, kept.dump(2));
}

}  // namespace tamlix::timers
