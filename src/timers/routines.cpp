#include "timers/routines.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"

namespace tamlix::timers {

namespace fs = std::filesystem;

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
