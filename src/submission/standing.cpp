#include "submission/standing.hpp"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/records_apps.hpp"
#include "submission/held.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

fs::path standing_path(const fs::path& data_dir) { return data_dir / "apps" / "submit-standing.json"; }

std::mutex& standing_lock() {
  static std::mutex lock;
  return lock;
}

std::string text_of(const core::json::Json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

core::json::Json read_standing(const fs::path& data_dir) {
  auto value = core::read_json_file(standing_path(data_dir));
  if (!value || !value->is_object()) return core::json::Json::object();
  auto apps = value->find("apps");
  return apps != value->end() && apps->is_object() ? *apps : core::json::Json::object();
}

std::string route_word(const core::json::Json& route) {
  const std::string kind = text_of(route, "kind");
  if (kind == "public") return "app-store";
  if (kind == "internal") return "internal";
  return text_of(route, "org");
}

Result<void> set_standing(const fs::path& data_dir, std::string_view token, bool on) {
  const auto prepared = held_prepared(token);
  if (!prepared) return fail("that check is out of date: close the sheet and press Submit again");
  const core::json::Json can = prepared->value("can_stand", core::json::Json());
  if (on && !(can.is_boolean() && can.get<bool>()))
    return fail("only an update sent to the same store with the same content answers can go without asking");
  const std::string id = text_of(*prepared, "id");
  if (!core::is_valid_app_id(id)) return fail("that isn't an app id");

  std::lock_guard hold(standing_lock());
  core::json::Json apps = read_standing(data_dir);
  if (on) {
    const std::string store = route_word(prepared->value("route", core::json::Json()));
    const std::string account = text_of(*prepared, "account");
    if (store.empty() || account.empty()) return fail("send it once first, signed in, so Tamlix knows its store");
    apps[id] = core::json::Json{{"store", store}, {"account", account}, {"at", static_cast<std::int64_t>(std::time(nullptr))}};
  } else {
    if (!apps.contains(id)) return {};
    apps.erase(id);
  }
  TAMLIX_TRY(core::write_private_file_atomic(standing_path(data_dir), core::json::dump_pretty(core::json::Json{{"apps", apps}})));
  core::debug_line(fmt::format("submit: {}'s updates {} without asking", id, on ? "now go" : "no longer go"));
  return {};
}

}  // namespace tamlix::submission
