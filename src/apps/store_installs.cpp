/*
 * Prepares, updates and compares apps that come from web stores or folder stores. Store copies
 * share one route: install_from_catalog finds the package, catalog_install_context gathers the
 * countersignature and the store's identity, and prepare_package_path yields a listing with a
 * token. A prepared token has to be installed or cancelled, and the copies turned down here are
 * cancelled here. store_updates and app_copies report without preparing anything, while
 * store_follow_loop runs passes that install company store copies over folder copies and older
 * agent apps.
 */
#include "apps/store_installs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "apps/app_list.hpp"
#include "apps/developer_mode.hpp"
#include "apps/install.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "org/ask.hpp"
#include "packages/local_apps.hpp"
#include "packages/local_folders.hpp"
#include "packages/vapp_trust.hpp"
#include "store/store_catalog.hpp"
#include "store/store_download.hpp"
#include "store/store_site.hpp"
#include "submission/submissions.hpp"

namespace tamlix::apps {
namespace fs = std::filesystem;
namespace {

// Takes either JSON integer kind. Negatives, fractions and a null pointer give none, so -1 can't
// turn into a huge build number.
std::optional<std::uint64_t> whole(const core::json::Json* v) {
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

// The first entry with the id wins and later repeats are ignored. The result points into doc, so
// doc must outlive it.
const core::json::Json* first_app_of(const core::json::Json& doc, std::string_view id) {
  const core::json::Json* apps = json_at(doc, {"apps"});
  if (!apps || !apps->is_array()) return nullptr;
  for (const core::json::Json& app : *apps)
    if (text_at(app, {"id"}) == id) return &app;
  return nullptr;
}

// Each piece non-empty and not dot-led, no backslash: the path stays inside the catalog folder.
bool stays_in_catalog(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // "/a" and "a//b" have an empty piece, "a/" ends in one, and "a/../b" has a dot-led piece, so
    // these are turned away, while "apps/notes.zip" passes. After a trailing slash start equals
    // the length, which substr accepts and answers with an empty piece.
    if (piece.empty() || piece.front() == '.') return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// A folder store whose list is not signed: its own catalog names the package.
Result<store::StorePackage> folder_catalog_package(const store::StoreSource& source, std::string_view id) {
  const fs::path folder(source.address);
  auto file = store::find_folder_store_file(folder, "catalog/catalog.json");
  // Each step hands its failure to the next, so a file that is absent, unreadable or not valid
  // JSON ends in the one message below.
  auto text = file ? core::read_text_or_error(*file) : Result<std::string>(fail("missing"));
  auto catalog = text ? core::json::parse_text(*text) : Result<core::json::Json>(fail("missing"));
  if (!catalog) return fail("the App Store's catalog isn't on this computer");
  const core::json::Json* entry = first_app_of(*catalog, id);
  if (!entry) return fail(fmt::format("the App Store has no app called {}", id));
  const core::json::Json* path = json_at(*entry, {"package", "path"});
  if (!path || !path->is_string()) return fail("the catalog entry names no package");
  const std::string& rel = path->get_ref<const std::string&>();
  if (!stays_in_catalog(rel)) return fail("the catalog's package path leaves the catalog");
  const fs::path package = folder / "catalog" / rel;
  auto st = core::sys::stat(package, false);
  if (!st) return fail(fmt::format("the package {} isn't in the catalog folder", rel));
  if (!S_ISREG(st->st_mode)) return fail("the package is not a plain file");
  // Entry and file are paired only after check_package accepts them together. The entry travels
  // with the file because catalog_install_context reads the countersignature path from it.
  TAMLIX_TRY(store::check_package(*entry, package));
  return store::StorePackage{*entry, package};
}

// The ids a store lists, from what is on this computer: a web store's
// cached catalog files, a folder store's catalog and index.
std::vector<std::string> listed_ids(const fs::path& data_dir, const store::StoreSource& source) {
  // Gathered as far as possible: a file that doesn't read or parse is passed over, so the list may
  // be short or empty. An id found in two files appears twice, which does no harm to
  // store_listing_app, as it only searches the list.
  std::vector<std::string> out;
  auto add_apps = [&](const std::string& text) {
    auto doc = core::json::parse_text(text);
    const core::json::Json* apps = doc ? json_at(*doc, {"apps"}) : nullptr;
    if (!apps || !apps->is_array()) return;
    for (const core::json::Json& app : *apps)
      if (const core::json::Json* id = json_at(app, {"id"}); id && id->is_string()) out.push_back(id->get<std::string>());
  };
  if (source.kind == store::StoreSource::Kind::folder) {
    for (const char* name : {"catalog/catalog.json", "catalog/index.json"})
      if (auto text = store::fetch_store_file(data_dir, source, name, false)) add_apps(*text);
    return out;
  }
  const fs::path catalog = store::store_cache_folder(data_dir, source) / "catalog";
  // With an error code, opening a folder that isn't there gives an end iterator instead of
  // throwing, so a store with no cache yet lists nothing.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(catalog, ec)) {
    const fs::path& p = e.path();
    if (p.extension() != ".json" || p.filename() == "signed.json" || !e.is_regular_file(ec)) continue;
    if (auto text = core::read_text_or_error(p)) add_apps(*text);
  }
  // In this folder the file name is the id: apps/notes.json adds "notes" without being opened.
  for (const auto& e : fs::directory_iterator(catalog / "apps", ec))
    if (e.path().extension() == ".json" && e.is_regular_file(ec)) out.push_back(e.path().stem().string());
  return out;
}

// An app that isn't installed has no permissions, so each kind a listing names would then count as
// new.
std::vector<std::string> permissions_of(const fs::path& data_dir, std::string_view id) {
  auto app = find_installed_app(data_dir, id);
  return app ? app->permissions : std::vector<std::string>();
}

core::json::Json listing_json(const StoreListing& listing) { return core::json::to_value(listing); }

// The first entry of the id with a recorded signature and a folder that is there.
std::optional<core::Entry> local_entry_of(const fs::path& data_dir, std::string_view id) {
  for (const core::Entry& e : core::read_local_apps(data_dir).folders) {
    std::error_code ec;
    // The error code makes a path that can't be examined count as absent instead of throwing.
    if (e.id == id && !e.sig.empty() && fs::is_directory(e.path, ec)) return e;
  }
  return std::nullopt;
}

bool kept_folder(const fs::path& data_dir, std::string_view id) {
  const auto entries = core::read_local_apps(data_dir).folders;
  // One entry marked kept is enough, even one that local_entry_of passes over for want of a
  // signature or a folder.
  return std::any_of(entries.begin(), entries.end(), [&](const core::Entry& e) { return e.id == id && e.kept; });
}

// Why the prepared store copy may not take the installed one's place, or none.
using Refusal = std::function<std::optional<std::string>(const StoreListing&)>;

// Prepares the store's copy, installs it unless a refusal holds, and logs
// what happened; whether it was installed.
bool follow_one(const fs::path& data_dir, const fs::path& home, const store::StoreSource& source,
                const Installed& app, const StoreFollow& follow, const Refusal& refuse,
                const std::function<bool(const std::string&)>& install,
                const std::function<void(const std::string& reason)>& stays) {
  // Preparing has to come first, because the refusal judges the listing it produces. From then on
  // the token must be settled: cancelled on a refusal, or handed to install. When preparing fails
  // there is no token, just a reason to log.
  auto listing = install_from_catalog(data_dir, home, source, app.id, follow.trust);
  if (!listing) {
    stays(listing.error());
    return false;
  }
  if (auto reason = refuse(*listing)) {
    cancel_prepared(listing->token);
    stays(*reason);
    return false;
  }
  // The install callback reports its own failure, so stays is not called again here.
  return install(listing->token);
}

}  // namespace

// Expects a path relative to the catalog folder that has been through clean_store_path, as
// catalog_install_context does; "catalog/" is put in front here. A failed fetch is an error, not
// an empty countersignature.
Result<std::string> fetch_countersign_file(const fs::path& data_dir, const store::StoreSource& source,
                                           std::string_view path) {
  auto bytes = store::fetch_store_file(data_dir, source, "catalog/" + std::string(path), true);
  if (!bytes) return fail(fmt::format("the store's countersignature for this app didn't load: {}", bytes.error().sentence));
  return std::move(*bytes);
}

Result<InstallContext> catalog_install_context(const fs::path& data_dir, const store::StoreSource& source,
                                               const core::json::Json& entry, bool list_checked) {
  InstallContext context;
  // There are three cases. A countersignature the entry names must load, or the install ends here.
  // A store without a company can't go on without one. A company store may, and then the context's
  // countersignature stays at its default. A path that isn't text counts as not named.
  if (const core::json::Json* path = json_at(entry, {"package", "countersign"}); path && path->is_string()) {
    const auto safe = store::clean_store_path(path->get_ref<const std::string&>());
    if (!safe) return fail("the catalog's countersignature path leaves the catalog");
    context.countersignature = TAMLIX_TRY(fetch_countersign_file(data_dir, source, *safe));
  } else if (source.company.empty()) {
    return fail("The App Store countersigns every app it lists, and this one has no countersignature, so Tamlix "
                "won't install it.");
  }
  context.store_key = store::store_label(source);
  if (source.kind == store::StoreSource::Kind::web) context.store_address = source.address;
  context.store_name = store::store_display_name(source);
  // Set for company stores alone. For other stores it stays false even when the caller's check
  // passed, and their apps rest on the countersignature demanded above.
  context.list_checked = !source.company.empty() && list_checked;
  return context;
}

Result<StoreListing> install_from_catalog(const fs::path& data_dir, const fs::path& home,
                                          const store::StoreSource& source, std::string_view id,
                                          const store::StoreTrust& trust) {
  if (!core::is_valid_app_id(id)) return fail("not an app id");
  std::optional<store::StorePackage> package;
  // Stays true for a web store, whose package comes through download_package; just the folder
  // branch can lower it.
  bool checked = true;
  if (source.kind == store::StoreSource::Kind::folder) {
    const store::StoreListCheck check = store::check_store_list_with(data_dir, source, trust);
    if (!check.usable) return fail(check.message.value_or("nothing can be installed from this store right now"));
    checked = check.checked;
    // A list that is usable but unchecked is read straight from the folder's catalog. After a
    // checked one package is still empty, so the download below fills it.
    if (!checked) package = TAMLIX_TRY(folder_catalog_package(source, id));
  }
  // A package from a checked list: a company store's list is never used unsigned.
  if (!package) package = TAMLIX_TRY(store::download_package(data_dir, source, id, member_orgs(data_dir), trust));
  InstallContext context = TAMLIX_TRY(catalog_install_context(data_dir, source, package->entry, checked));
  // Nothing is installed at this point. The listing's token is what install_prepared or
  // cancel_prepared takes next.
  return prepare_package_path(data_dir, home, package->file, std::string(id), "catalog", std::move(context));
}

Result<StoreListing> prepare_store_install(const fs::path& data_dir, const fs::path& home, std::string_view id,
                                           const store::StoreTrust& trust) {
  // The pick, else the source the App Store page falls back to.
  const auto source = store::find_store_source(data_dir, home);
  if (!source) return fail("the App Store isn't on this computer");
  return install_from_catalog(data_dir, home, *source, id, trust);
}

std::optional<store::StoreSource> installed_app_store(const fs::path& data_dir, const fs::path& home,
                                                      const Installed& app) {
  // A folder copy has no store by this measure, even when some store lists the app.
  if (app.source != "catalog") return std::nullopt;
  const auto trust = packages::read_trust(app_build_dir(data_dir, app));
  // A missing trust record, or one that names no store, stands for the label "store". A result
  // still needs a current source with that label.
  const std::string key = trust && trust->store ? *trust->store : "store";
  // The search covers the sources as they are now, so an app whose store has left the list gets
  // none: store_updates skips it and prepare_store_update fails.
  for (store::StoreSource& s : store::list_store_sources(data_dir, home))
    if (store::store_label(s) == key) return std::move(s);
  return std::nullopt;
}

// Stores are tried in list order and the first one with the id wins. The result is the store's
// display name, for showing, not the label that installed_app_store matches on.
std::optional<std::string> store_listing_app(const fs::path& data_dir, const fs::path& home, std::string_view id) {
  for (const store::StoreSource& s : store::list_store_sources(data_dir, home)) {
    const auto ids = listed_ids(data_dir, s);
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return store::store_display_name(s);
  }
  return std::nullopt;
}

// Compares kinds alone, so a permission that differs just in its other fields is not new. With had
// {"files"} and listed kinds files, network, network, the result is network twice: repeats are
// kept.
std::vector<std::string> new_permission_kinds(const std::vector<std::string>& had, const std::vector<core::json::Json>& listed) {
  std::vector<std::string> out;
  for (const core::json::Json& p : listed) {
    const core::json::Json* kind = json_at(p, {"kind"});
    if (!kind || !kind->is_string()) continue;
    if (std::find(had.begin(), had.end(), kind->get_ref<const std::string&>()) == had.end())
      out.push_back(kind->get<std::string>());
  }
  return out;
}

// The store's copy is prepared in order to learn whether it is an update, so this does more than
// look. On success the copy stays prepared, and the caller has to install or cancel it.
Result<core::json::Json> prepare_store_update(const fs::path& data_dir, const fs::path& home, std::string_view id,
                                  const store::StoreTrust& trust) {
  if (!core::is_valid_app_id(id)) return fail("not an app id");
  const auto app = find_installed_app(data_dir, id);
  if (!app) return fail(fmt::format("{} isn't installed", id));
  const auto source = installed_app_store(data_dir, home, *app);
  if (!source) return fail(fmt::format("{} wasn't installed from a store, so it has no store update", app->name));
  const StoreListing listing = TAMLIX_TRY(install_from_catalog(data_dir, home, *source, id, trust));
  // Either an update or a key change is passed on to the caller. With neither, the copy is
  // cancelled first, since the error carries no token with which the caller could do it.
  if (!listing.update && !listing.key_change) {
    cancel_prepared(listing.token);
    return fail(fmt::format("{} is up to date: {} has build {} and you have build {}", app->name,
                            store::store_display_name(*source), listing.build, app->build));
  }
  core::json::Json out = listing_json(listing);
  core::json::Json more = core::json::Json::array();
  for (std::string& kind : new_permission_kinds(permissions_of(data_dir, id), listing.permissions))
    more.push_back(std::move(kind));
  // more is an array even when no kind is new, so a reader can tell "nothing more" by its being
  // empty.
  out["more"] = std::move(more);
  return out;
}

// Compares build numbers from the stores' offers and prepares nothing, unlike
// prepare_store_update, so there are no tokens to settle afterwards. Apps with no matching store
// are left out.
core::json::Json store_updates(const fs::path& data_dir, const fs::path& home, const store::StoreTrust& trust) {
  core::json::Json out = core::json::Json::array();
  // Each store's offer is read once however many of its apps are installed.
  std::map<std::string, std::map<std::string, store::OfferedBuild>> offers;
  for (const Installed& app : read_installed_apps(data_dir)) {
    const auto source = installed_app_store(data_dir, home, app);
    if (!source) continue;
    const std::string key = store::store_label(*source);
    auto it = offers.find(key);
    if (it == offers.end()) it = offers.emplace(key, store::offered_builds(data_dir, *source, trust)).first;
    const auto offered = it->second.find(app.id);
    // With build 12 installed, an offer of 12 is skipped and 13 is listed. An app its store
    // doesn't offer is skipped too.
    if (offered == it->second.end() || offered->second.build <= app.build) continue;
    core::json::Json entry = core::json::Json::object();
    entry["id"] = app.id;
    entry["version"] = offered->second.version;
    entry["build"] = offered->second.build;
    entry["installed_build"] = app.build;
    entry["store"] = store::store_display_name(*source);
    out.push_back(std::move(entry));
  }
  return out;
}

// Describes an installed app that also has a local folder, so that the two copies can be shown
// side by side. The answer is null unless the folder's manifest reads, the installed copy came
// from a folder or a catalog, and the publisher matches; each test below gives up as soon as one
// of these fails.
core::json::Json app_copies(const fs::path& data_dir, const fs::path& home, std::string_view id, const store::StoreTrust& trust) {
  const auto app = find_installed_app(data_dir, id);
  if (!app) return core::json::Json();
  const auto folder = packages::local_folder_of_id(data_dir, id);
  if (!folder) return core::json::Json();
  const auto source = store::find_store_source(data_dir, home);
  // Stays empty when there is no source or the index check fails. A store copy can still be
  // described then, from its installed manifest; a folder copy can't.
  std::optional<core::json::Json> listed;
  if (source)
    if (auto entry = store::check_catalog_index(data_dir, *source, id, member_orgs(data_dir), trust)) listed = *entry;
  auto folder_manifest = packages::read_local_manifest(*folder);
  if (!folder_manifest) return core::json::Json();
  const core::json::Json installed_manifest = read_app_manifest(data_dir, *app);

  std::string running;
  if (app->source == "folder") {
    const auto own = own_developer_key_id(data_dir);
    const auto trust_record = packages::read_trust(app_build_dir(data_dir, *app));
    // A running folder copy needs a trust record with this computer's own developer key, and a
    // store listing as well, since its installed manifest says nothing of the store's copy.
    if (!own || !trust_record || trust_record->developer_key != own || !listed) return core::json::Json();
    running = "folder";
  } else if (app->source == "catalog") {
    running = "store";
  } else {
    return core::json::Json();
  }
  const core::json::Json& reference = listed ? *listed : installed_manifest;
  const std::string publisher = std::string(core::trim_text(text_at(reference, {"publisher", "id"})));
  if (publisher.empty()) return core::json::Json();
  // One match is enough, either with the folder's manifest or with the developer record. Both
  // sides are trimmed, so blanks at the ends make no difference.
  if (publisher != core::trim_text(text_at(*folder_manifest, {"publisher", "id"})) &&
      publisher != core::trim_text(text_at(submission::read_developer(data_dir), {"publisher", "id"})))
    return core::json::Json();

  core::json::Json out = core::json::Json::object();
  const std::string path = core::path_text(*folder);
  out["running"] = running;
  out["folder"] = path;
  out["folder_shown"] = core::tilde_home_path(path, home);
  out["folder_version"] = text_at(*folder_manifest, {"version"});
  std::string version = text_at(reference, {"version"});
  if (version.empty()) version = text_at(installed_manifest, {"version"});
  out["store_version"] = version;
  std::uint64_t build = 0;
  // A listed build of 0 counts as missing: with 0 in the reference and 7 in the installed manifest
  // the result is 7. It is 0 when neither gives a usable number.
  if (const auto b = whole(json_at(reference, {"build"})); b && *b > 0) build = *b;
  else if (const auto ib = whole(json_at(installed_manifest, {"build"}))) build = *ib;
  out["store_build"] = build;
  out["store_name"] = source ? store::store_display_name(*source) : std::string("App Store");
  return out;
}

// Makes two rounds, first moving folder copies to a company store, then updating agent apps. The
// second reads the installed apps afresh, so it sees what the first one changed. Returns whether
// something was installed; refusals and failures are logged and the pass goes on.
bool store_follow_pass(const fs::path& data_dir, const fs::path& home, const StoreFollow& follow) {
  if (core::is_demo_instance()) return false;
  bool changed = false;
  // Calling an empty std::function throws, so an unset held is tested first and means that no app
  // is held.
  const auto held = [&](std::string_view id) { return follow.held && follow.held(id); };
  auto install = [&](const std::string& token) -> Result<Installed> { return install_prepared(data_dir, home, token); };

  std::vector<store::StoreSource> companies;
  for (store::StoreSource& s : store::list_store_sources(data_dir, home))
    if (!s.company.empty()) companies.push_back(std::move(s));

  // Folder copies the assistant made, once a company store lists them.
  std::map<std::string, std::map<std::string, store::OfferedBuild>> offers;
  // A store's offer is read at first need and kept for the pass, so both rounds work from the same
  // answer. A reference can be returned because adding to a std::map leaves references to its
  // other elements valid.
  const auto offer_of = [&](const store::StoreSource& s) -> const std::map<std::string, store::OfferedBuild>& {
    auto it = offers.find(store::store_label(s));
    if (it == offers.end()) it = offers.emplace(store::store_label(s), store::offered_builds(data_dir, s, follow.trust)).first;
    return it->second;
  };
  for (const Installed& app : read_installed_apps(data_dir)) {
    if (app.source != "folder") continue;
    const auto entry = local_entry_of(data_dir, app.id);
    // A folder copy is left alone on three grounds: its entry's origin counts as local, the caller
    // holds the app, or an entry of the id is marked kept. With no usable entry the first ground
    // doesn't apply.
    if ((entry && core::is_local_source(entry->how)) || held(app.id) || kept_folder(data_dir, app.id)) continue;
    for (const store::StoreSource& s : companies) {
      const auto& offered = offer_of(s);
      const auto it = offered.find(app.id);
      // An equal build is enough here, because the move changes where the app comes from: folder
      // build 5 gives way to store build 5, but not to 4. The agent round below needs a strictly
      // newer build.
      if (it == offered.end() || it->second.build < app.build) continue;
      const std::string name = store::store_display_name(s);
      const auto stays = [&](const std::string& reason) {
        core::debug_linef("store follow: {} stays its folder's copy ({}): {}", app.id, name, reason);
      };
      // Build numbers are tested again because the listing describes the package that was
      // prepared, while the offer was read earlier in the pass. The first reason that holds is the
      // one logged.
      const Refusal refuse = [&](const StoreListing& l) -> std::optional<std::string> {
        if (!l.replaces_folder) return "the store's copy can't take the folder copy's place";
        if (l.build < app.build) return "the folder copy is a newer build";
        if (!new_permission_kinds(app.permissions, l.permissions).empty()) return "the store's copy asks for more permissions";
        if (l.native) return "it is a native app";
        return std::nullopt;
      };
      const bool moved = follow_one(data_dir, home, s, app, follow, refuse, [&](const std::string& token) {
        auto done = install(token);
        if (!done) {
          stays(done.error());
          return false;
        }
        core::debug_linef("store follow: {} build {} from its folder -> {} build {} from {}", app.id, app.build,
                          done->version, done->build, name);
        return true;
      }, stays);
      if (moved) {
        changed = true;
        // One move settles the app. After a refusal or a failed install the loop goes on to the
        // next company store that offers it.
        break;
      }
    }
  }

  // Agent apps with a newer build in their company store.
  for (const Installed& app : read_installed_apps(data_dir)) {
    if (!app.agent || app.kind != "agent" || held(app.id)) continue;
    const auto source = installed_app_store(data_dir, home, app);
    // Agent apps from a store without a company are not updated here; store_updates still reports
    // their newer builds.
    if (!source || source->company.empty()) continue;
    const auto& offered = offer_of(*source);
    const auto it = offered.find(app.id);
    if (it == offered.end() || it->second.build <= app.build) continue;
    const std::string name = store::store_display_name(*source);
    const auto stays = [&](const std::string& reason) {
      core::debug_linef("store follow: agent app {} stays build {} ({}): {}", app.id, app.build, name, reason);
    };
    // Taken without waiting: a question being answered leaves the app for the next pass.
    std::unique_lock<std::shared_mutex> answering(org::shared_agents_lock(), std::defer_lock);
    const Refusal refuse = [&](const StoreListing& l) -> std::optional<std::string> {
      if (!l.update) return "the store's copy isn't newer";
      if (!new_permission_kinds(app.permissions, l.permissions).empty()) return "the store's copy asks for more permissions";
      if (l.native) return "it is a native app";
      // Tried last, so the lock is taken just when nothing else stands in the way. answering lives
      // outside this lambda, which keeps the lock held through the install and frees it when this
      // turn of the loop ends.
      if (!answering.try_lock()) return "it is answering a question";
      return std::nullopt;
    };
    // The |= runs follow_one even when changed is already true; with || the calls after the first
    // success would be skipped.
    changed |= follow_one(data_dir, home, *source, app, follow, refuse, [&](const std::string& token) {
      auto done = install(token);
      if (!done) {
        stays(done.error());
        return false;
      }
      core::debug_linef("store follow: agent app {} build {} -> {} build {} from {}", app.id, app.build, done->version,
                        done->build, name);
      return true;
    }, stays);
  }
  // Sent once, after both rounds, however many apps were installed.
  if (changed) emit_apps_changed(data_dir);
  return changed;
}

// Runs until the program quits, so it needs a thread of its own. The first pass comes after 90
// seconds, and each later one 3600 seconds after the one before has ended. A false from
// sleep_unless_quitting ends the loop.
void store_follow_loop(std::function<bool(std::string_view id)> held) {
  StoreFollow follow;
  follow.held = std::move(held);
  if (!core::sleep_unless_quitting(std::chrono::seconds(90))) return;
  do {
    // The folder is looked up anew each time; when there is none, this turn does nothing and the
    // loop waits for the next.
    if (const auto data = core::app_config_dir()) store_follow_pass(*data, core::home_dir(), follow);
  } while (core::sleep_unless_quitting(std::chrono::seconds(3600)));
}

}  // namespace tamlix::apps
