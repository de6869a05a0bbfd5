/*
 * Stores which store and account the owner said yes to for an app, and decides whether an update
 * may go without a card. set_standing changes the file under a lock, and set_standing_for_check
 * feeds it from the prepared submission held under a token. quiet_update reads the yes back, but
 * the yes alone isn't enough: standing_could_cover must also accept the prepared update and the
 * listing.
 */
#include "submission/standing.hpp"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/records_apps.hpp"
#include "submission/facts.hpp"
#include "submission/held.hpp"
#include "submission/routes.hpp"
#include "submission/rules.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

fs::path standing_path(const fs::path& data_dir) { return data_dir / "apps" / "submit-standing.json"; }

// Guards the read, change and write in set_standing, so two changes in this process can't lose
// each other's entry. read_standing doesn't take it, which lets set_standing call it while holding
// this non-recursive mutex.
std::mutex& standing_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<Route> routes_of(const core::json::Json& routes) {
  std::vector<Route> out;
  if (routes.is_array())
    for (const core::json::Json& r : routes) out.push_back(route_from_json(r));
  return out;
}

bool has_problems(const core::json::Json& prepared) {
  const core::json::Json problems = member(prepared, "problems");
  return problems.is_array() && !problems.empty();
}

// Absent and null are the same answer: none given.
core::json::Json answers_of(const std::optional<core::json::Json>& content) {
  // Null can't equal the object that standing_could_cover requires in the carried content, so a
  // listing without answers isn't covered.
  return content ? *content : core::json::Json();
}

}  // namespace

// A missing file, unreadable JSON or a wrong shape all come back as an empty object, which
// quiet_update takes as no yes given.
core::json::Json read_standing(const fs::path& data_dir) {
  auto value = core::read_json_file(standing_path(data_dir));
  if (!value || !value->is_object()) return core::json::Json::object();
  auto apps = value->find("apps");
  return apps != value->end() && apps->is_object() ? *apps : core::json::Json::object();
}

std::string route_word(const core::json::Json& route) { return word(route_from_json(route)); }

Result<void> set_standing(const fs::path& data_dir, std::string_view id, std::string_view store, std::string_view account,
                          bool on) {
  if (!core::is_valid_app_id(id)) return fail("that isn't an app id");
  std::lock_guard hold(standing_lock());
  core::json::Json apps = read_standing(data_dir);
  const std::string key(id);
  if (on) {
    // Only giving a yes needs the store and account; taking it back works from the id alone.
    if (store.empty() || account.empty()) return fail("send it once first, signed in, so Tamlix knows its store");
    apps[key] = core::json::Json{{"store", std::string(store)}, {"account", std::string(account)},
                                 {"at", static_cast<std::int64_t>(std::time(nullptr))}};
  } else {
    // Nothing to take back counts as success and leaves the file unwritten.
    if (!apps.contains(key)) return {};
    apps.erase(key);
  }
  TAMLIX_TRY(core::write_private_file_atomic(standing_path(data_dir), core::json::dump_compact(core::json::Json{{"apps", apps}})));
  core::debug_line(fmt::format("submit: {}'s updates {} without asking", id, on ? "now go" : "no longer go"));
  return {};
}

Result<bool> set_standing_for_check(const fs::path& data_dir, std::string_view token, bool on) {
  const auto prepared = held_prepared(token);
  if (!prepared) return fail("that check is out of date: close the sheet and press Submit again");
  const core::json::Json can = member(*prepared, "can_stand");
  // Switching on needs can_stand to be exactly true; a missing or non-boolean value refuses it.
  // Switching off skips this test, so a yes can be withdrawn whatever the check says.
  if (on && !(can.is_boolean() && can.get<bool>()))
    return fail("only an update sent to the same store with the same content answers can go without asking");
  // Id, store and account come from the held check rather than from the caller, so the yes names
  // what was prepared.
  TAMLIX_TRY(set_standing(data_dir, member_text(*prepared, "id"), route_word(member(*prepared, "route")),
                          member_text(*prepared, "account"), on));
  return on;
}

bool same_route(const core::json::Json& a, const core::json::Json& b) {
  const Route x = route_from_json(a), y = route_from_json(b);
  return x.kind == y.kind && x.store == y.store && x.org == y.org;
}

bool standing_could_cover(const core::json::Json& prepared, const Listing& listing) {
  const core::json::Json carry = member(prepared, "carry");
  if (!carry.is_object() || !member(prepared, "update_of").is_string() || has_problems(prepared)) return false;
  if (const core::json::Json changed = member(carry, "changed"); changed.is_array() && !changed.empty()) return false;
  if (!member(carry, "content").is_object()) return false;
  // The whole answers are compared, so one changed, added or removed answer brings the card back.
  if (answers_of(listing.content) != member(carry, "content")) return false;
  const core::json::Json store = member(carry, "store");
  if (!store.is_string()) return false;
  // The carried store is a word, so it is resolved among this submission's own routes before being
  // compared as a route. Both layers of the result must hold a value before it is dereferenced
  // twice.
  const auto named = intake_route_words(routes_of(member(prepared, "routes")), store.get<std::string>());
  return named && *named && same_route(route_json(**named), member(prepared, "route"));
}

// Each test that fails returns false, which means the owner is asked.
bool quiet_update(const fs::path& data_dir, const core::json::Json& prepared, const Listing& listing) {
  const std::string account = member_text(prepared, "account");
  if (account.empty()) return false;
  const std::string id = member_text(prepared, "id");
  const core::json::Json yes = member(read_standing(data_dir), id);
  if (!yes.is_object() || !standing_could_cover(prepared, listing)) return false;
  if (!read_sent_records(data_dir).contains(id)) return false;
  // Both halves must match: a yes given for "internal" doesn't cover a send to "app-store", and
  // one given under another account doesn't count.
  return member_text(yes, "store") == route_word(member(prepared, "route")) && member_text(yes, "account") == account;
}

}  // namespace tamlix::submission
