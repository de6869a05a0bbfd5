/*
 * Builds the list of installed apps that the pages show and decides whether an app may send mail,
 * be shared or be submitted. For each app it reads the trust record and manifest of the installed
 * build, and app_from_store turns those into the name of the store it came from. That name feeds
 * who_may_share and the submit rule, so a change to how an origin is found shifts those answers
 * too. The list is built anew on each call, so a change must be stored before the list is asked
 * for.
 */
#include "apps/app_list.hpp"
#include "apps/native_apps.hpp"

#include <fmt/format.h>

#include "apps/developer_mode.hpp"
#include "apps/store_installs.hpp"
#include "apps/trust_text.hpp"
#include "core/crypto.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "packages/app_badge.hpp"
#include "packages/developer_key.hpp"
#include "packages/local_apps.hpp"
#include "store/stores_state.hpp"
#include "submission/routes.hpp"
#include "submission/submissions.hpp"

namespace tamlix::apps {
namespace {

namespace fs = std::filesystem;

// A missing field (null) or one of another type counts as no match, so callers can pass a json_at
// result straight in.
bool text_is(const core::json::Json* v, std::string_view want) { return v && v->is_string() && v->get_ref<const std::string&>() == want; }

// Gives the submitted version with the highest build when the installed version is not among the
// submissions, else null. With 1.2.0 installed and submissions of 1.0.0 (build 3) and 1.1.0 (build
// 5), the answer is 1.1.0; add a submission of 1.2.0 and it is null, whatever its build.
core::json::Json submit_update_of(const std::vector<core::json::Json>& submissions, const Installed& app) {
  const core::json::Json* best = nullptr;
  std::uint64_t best_build = 0;
  for (const core::json::Json& s : submissions) {
    const core::json::Json* app_of = json_at(s, {"app"});
    if (!app_of) continue;
    const core::json::Json& a = *app_of;
    if (!text_is(json_at(a, {"id"}), app.id)) continue;
    if (text_is(json_at(a, {"version"}), app.version)) return nullptr;
    const core::json::Json* b = json_at(a, {"build"});
    // A build that is missing or not an unsigned number counts as 0, and since the test below is
    // >=, the later of two equal builds wins.
    const std::uint64_t build = b && b->is_number_unsigned() ? b->get<std::uint64_t>() : 0;
    if (!best || build >= best_build) {
      best = &a;
      best_build = build;
    }
  }
  if (!best) return nullptr;
  const core::json::Json* version = json_at(*best, {"version"});
  return version && version->is_string() ? *version : core::json::Json();
}

bool submitted(const std::vector<core::json::Json>& submissions, std::string_view id) {
  for (const core::json::Json& s : submissions)
    if (text_is(json_at(s, {"app", "id"}), id)) return true;
  return false;
}

}  // namespace

bool internal_manifest(const core::json::Json& manifest) {
  return text_is(json_at(manifest, {"distribution", "visibility"}), "organization") &&
         text_is(json_at(manifest, {"distribution", "org", "id"}), "tamlix");
}

// The proof asked for depends on the source: a catalog build needs the right store in its trust
// record, and its manifest is not looked at; a folder app is judged by its manifest alone. Other
// sources are refused.
bool may_send_mail(const Installed& app, const std::optional<packages::Trust>& trust, const core::json::Json& manifest) {
  if (app.source == "catalog") return trust && trust->store && *trust->store == "company:tamlix";
  if (app.source == "folder") return internal_manifest(manifest);
  return false;
}

bool may_send_mail(const fs::path& data_dir, const Installed& app, const core::json::Json& manifest) {
  if (app.source != "catalog") return may_send_mail(app, std::nullopt, manifest);
  return may_send_mail(app, packages::read_trust(app_build_dir(data_dir, app)), manifest);
}

// A folder app has no store. A catalog build is matched by the store label in its trust record,
// and one whose store is not in the source list still counts as a store app under the name App
// Store. For other sources the publisher id is tried first, then the store listing.
std::optional<std::string> app_from_store(const fs::path& data_dir, const Installed& app,
                                          const std::optional<packages::Trust>& trust) {
  if (app.source == "folder") return std::nullopt;
  const fs::path home = core::home_dir();
  if (app.source == "catalog") {
    const std::string key = trust && trust->store ? *trust->store : "store";
    for (const store::StoreSource& s : store::list_store_sources(data_dir, home))
      if (store::store_label(s) == key) return store::store_display_name(s);
    return "App Store";
  }
  if (text_is(json_at(read_app_manifest(data_dir, app), {"publisher", "id"}), "tamlix")) return "App Store";
  return store_listing_app(data_dir, home, app.id);
}

// The first reason that applies is returned, so the order decides the wording: store origin, then
// shared with the owner, then a foreign signing key, then a price. A price of 0, or one that isn't
// a number, does not stop sharing.
std::optional<std::string> who_may_share(const fs::path& data_dir, const Installed& app,
                                         const std::optional<std::string>& from_store,
                                         const std::optional<packages::Trust>& trust) {
  if (from_store)
    return fmt::format("{} came from the {}: only an app you made can be shared privately", app.name, *from_store);
  if (trust && trust->shared)
    return fmt::format("{} was shared with you: only the person who made it can share it", app.name);
  if (trust && trust->developer_key && own_developer_key_id(data_dir) != trust->developer_key)
    return fmt::format("{} is signed by another developer: only the person who made it can share it", app.name);
  const core::json::Json manifest = read_app_manifest(data_dir, app);
  const core::json::Json* amount = json_at(manifest, {"price", "amount"});
  if (amount && amount->is_number() && amount->get<double>() > 0)
    return fmt::format("{} is a paid or protected app: those go through the App Store", app.name);
  return std::nullopt;
}

std::optional<std::string> share_refusal(const fs::path& data_dir, const Installed& app) {
  const std::optional<packages::Trust> trust = packages::read_trust(app_build_dir(data_dir, app));
  return who_may_share(data_dir, app, app_from_store(data_dir, app, trust), trust);
}

core::json::Json app_origin_entries(const fs::path& data_dir, const fs::path& home) {
  const std::vector<core::json::Json> submissions = submission::read_submissions(data_dir);
  core::json::Json out = core::json::Json::array();
  for (const Installed& app : read_installed_apps(data_dir)) {
    const fs::path build = app_build_dir(data_dir, app);
    const std::optional<packages::Trust> trust = packages::read_trust(build);
    const std::optional<std::string> from_store = app_from_store(data_dir, app, trust);
    // The build itself is asked about first; the developer key is looked up only when that gives
    // no reason, so the build's own reason is the one shown.
    std::optional<std::string> revoked = store::store_turned_off(data_dir, app.id, app.build);
    if (!revoked && trust && trust->developer_key) revoked = store::key_revoked(data_dir, *trust->developer_key);
    std::optional<core::LocalCopy> local;
    if (app.source == "folder") local = core::local_copy_of_app(data_dir, app.id);
    const core::json::Json manifest = read_app_manifest(data_dir, app);
    const bool shared = trust && trust->shared;

    core::json::Json entry = core::json::to_value(app);
    const std::string base = app_base(app.id);
    entry["icon_url"] = base + app.icon;
    entry["base"] = base;
    entry["revoked"] = revoked ? core::json::Json(*revoked) : core::json::Json();
    entry["trust"] = trust ? core::json::Json(trust_text(*trust)) : core::json::Json();
    entry["from_store"] = from_store ? core::json::Json(*from_store) : core::json::Json();
    // A store app counts as submittable once its id is among the submissions, so an owner's app
    // installed from a store can still be sent in again. check_submit_origin applies the same
    // rule: change the two together.
    entry["submittable"] = !shared && (!from_store || submitted(submissions, app.id));
    entry["submit_to"] = submission::intake_store_names();
    entry["submit_update"] = submit_update_of(submissions, app);
    entry["shareable"] = !who_may_share(data_dir, app, from_store, trust).has_value();
    entry["shared"] = shared ? core::json::to_value(*trust->shared) : core::json::Json();
    if (app.native) {
      std::error_code ec;
      core::json::Json n = core::json::Json::object();
      n["platform"] = platform_name(app.native->platform);
      n["signer"] = app.native->signer;
      n["vouched"] = app.native->vouched;
      // Native programs never run on Linux.
      n["running"] = false;
      // The presence of this file is the whole setting. The error code overload makes a path that
      // can't be checked count as off instead of throwing.
      n["autostart"] = fs::exists(app_data_path(data_dir, app.id) / "native" / "open-with-tamlix", ec);
      entry["native_app"] = std::move(n);
    } else {
      entry["native_app"] = nullptr;
    }
    // Store comes before shared, so a build with both is listed as store while its shared field
    // stays filled.
    entry["origin"] = from_store ? "store" : shared ? "shared" : "local";
    entry["folder"] = local ? core::json::Json(core::path_text(local->folder)) : core::json::Json();
    entry["folder_shown"] = local ? core::json::Json(core::tilde_home_path(core::path_text(local->folder), home)) : core::json::Json();
    entry["zorv"] = may_send_mail(app, trust, manifest);
    entry["badge"] = packages::app_badge_count(data_dir, app.id);
    out.push_back(std::move(entry));
  }
  return out;
}

void emit_apps_changed(const fs::path& data_dir) {
  core::json::Json payload = core::json::Json::object();
  payload["apps"] = app_origin_entries(data_dir, core::home_dir());
  core::emit_or_log("dovrin://apps-changed", payload);
}

// Shared apps are refused before the store is looked at, so an earlier submission does not help
// them.
Result<void> check_submit_origin(const fs::path& data_dir, const Installed& app) {
  const std::optional<packages::Trust> trust = packages::read_trust(app_build_dir(data_dir, app));
  if (trust && trust->shared)
    return fail(fmt::format("{} was shared with you privately: only the person who made it can submit it", app.name));
  const auto store = app_from_store(data_dir, app, trust);
  if (!store) return {};
  for (const core::json::Json& submitted : submission::read_submissions(data_dir))
    if (text_at(submitted, {"app", "id"}) == app.id) return {};
  return fail(fmt::format("{} came from the {}: only an app you made can be submitted", app.name, *store));
}

Result<void> check_installed_submit_origin(const std::filesystem::path& data_dir, std::string_view id) {
  auto app = find_installed_app(data_dir, id);
  if (!app) return fail("that app isn't installed");
  return check_submit_origin(data_dir, *app);
}

}  // namespace tamlix::apps
