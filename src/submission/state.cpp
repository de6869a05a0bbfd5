/*
 * Searches for a node program and gathers the developer's submission state into one JSON object.
 * build_submit_state reads the records first and derives a few flags from the route and the
 * developer's own intake address. Those flags then decide several later members, down to the
 * sign-up and portal links, so they have to be worked out before the object is filled.
 */
#include "submission/state.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/fetch.hpp"
#include "core/records_apps.hpp"
#include "core/text.hpp"
#include "submission/account.hpp"
#include "submission/board.hpp"
#include "submission/routes.hpp"
#include "submission/rules.hpp"
#include "submission/stopped.hpp"
#include "submission/submissions.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {


// An empty folder is refused because it would make the path plain "node", looked up in the current
// directory. The error_code form turns an unreadable folder into a no instead of an exception.
bool is_node(const fs::path& folder) {
  std::error_code ec;
  return !folder.empty() && fs::is_regular_file(folder / "node", ec);
}

}  // namespace

// The order in which folders are added is the priority, since the first one holding a node file
// wins.
std::optional<fs::path> find_node(const fs::path& home) {
  std::vector<fs::path> folders;
  if (const char* path = std::getenv("PATH"))
    for (auto part : core::split_runs(path, [](char32_t c) { return c == ':'; })) folders.emplace_back(std::string(part));
  for (const char* f : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) folders.emplace_back(f);
  folders.push_back(home / ".volta/bin");
  std::vector<std::string> versions;
  std::error_code ec;
  // Without an nvm folder the iterator sets ec and the loop doesn't run; an error midway ends it
  // with the names found so far.
  for (fs::directory_iterator it(home / ".nvm/versions/node", ec), end; !ec && it != end; it.increment(ec))
    versions.push_back(it->path().filename().string());
  // Directory order isn't fixed, so the names are sorted as text, descending: "v20.1.0" is tried
  // before "v18.4.0".
  std::sort(versions.begin(), versions.end(), std::greater<>());
  for (const auto& v : versions) folders.push_back(home / ".nvm/versions/node" / v / "bin");
  for (const fs::path& f : folders)
    if (is_node(f)) return f / "node";
  return std::nullopt;
}

core::json::Json build_submit_state(const fs::path& data_dir, const fs::path& home, const std::optional<std::string>& error) {
  const core::json::Json record = read_developer(data_dir);
  const Route route = intake_store();
  const auto address = intake_address_for(data_dir, route, record);
  const bool company = route.kind == "company";
  const core::json::Json own = member(record, "intake");
  // The type test must come first, because get_ref on a value that isn't a string throws.
  const bool has_own = own.is_string() && !own.get_ref<const std::string&>().empty();
  const bool own_http = has_own && own.get_ref<const std::string&>().starts_with("http://");
  // Used twice below: a value sets "on", and its error becomes the reason in "check_only".
  const auto live = live_intake(data_dir);

  core::json::Json s = core::json::Json::object();
  s["on"] = live.has_value();
  // A company route makes both this and "custom" false. Without one, an own address makes it
  // custom, and built_in also needs an address that resolved.
  const bool built_in = !company && !has_own && address.has_value();
  s["built_in"] = built_in;
  s["custom"] = !company && has_own;
  s["intake_host"] = address ? core::json::Json(core::address_host(*address)) : core::json::Json();
  s["intake_local"] = !company && own_http && own.get_ref<const std::string&>().size() >= 7 ? own : core::json::Json();
  s["prototype"] = kPrototypeIntake;
  const core::json::Json token = member(record, "token");
  // A stored token isn't enough; without an intake address to use it with, the developer shows as
  // signed out.
  s["signed_in"] = token.is_string() && address.has_value();
  const core::json::Json developer = member(record, "developer");
  s["email"] = member(developer, "email").is_string() ? developer["email"] : core::json::Json();
  s["publisher"] = member(developer, "publisher");
  s["node"] = find_node(home).has_value();
  s["submissions"] = core::json::Json(read_submissions(data_dir));
  core::json::Json rows = core::json::Json::array();
  // Each row is a copy, so adding "installed" changes only what the pages get.
  for (core::json::Json row : stopped(data_dir)) {
    const core::json::Json id = member(member(row, "app"), "id");
    const std::string app_id = id.is_string() ? id.get<std::string>() : "";
    // The id is validated first, so an empty or malformed one gives false without a lookup.
    row["installed"] = core::is_valid_app_id(app_id) && core::find_installed_app(data_dir, app_id).has_value();
    rows.push_back(std::move(row));
  }
  s["stopped"] = rows;
  s["error"] = error ? core::json::Json(*error) : core::json::Json();
  s["route"] = route_json(route);
  core::json::Json routes = core::json::Json::array();
  for (const Route& r : intake_stores()) routes.push_back(route_json(r));
  s["routes"] = routes;
  s["check_only"] = live ? core::json::Json() : core::json::Json(live.error());
  // Links exist only for the built-in intake and for an own address over plain http; a company
  // route or any other own address gets null for both.
  if (built_in) {
    s["signup_url"] = std::string(kDevelopersPortal) + "sign-up";
    s["portal_url"] = kDevelopersPortal;
  } else if (!company && own_http) {
    // The word is appended without a slash, so the stored address has to end in one.
    s["signup_url"] = own.get<std::string>() + "sign-up";
    s["portal_url"] = nullptr;
  } else {
    s["signup_url"] = nullptr;
    s["portal_url"] = nullptr;
  }
  s["agreement"] = kAgreementVersion;
  s["agreement_terms"] = built_in_terms();
  return s;
}

}  // namespace tamlix::submission
