/*
 * Keeps the local trust files of store apps in step with what the store now publishes. A pass
 * checks the signed list, lets the apps' agents join or leave accordingly, takes in a newer
 * revoked-keys list, then replaces countersignatures that no longer verify under it. The steps
 * share state through files in the data folder, so a step that fails leaves the earlier files in
 * force and the next pass tries again. Nothing fetched is written before its signature check has
 * passed.
 */
#include "apps/store_upkeep.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "apps/installed.hpp"
#include "apps/store_installs.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "packages/vapp_chain.hpp"
#include "packages/vapp_seal.hpp"
#include "packages/vapp_trust.hpp"
#include "context/knowledge_text.hpp"
#include "org/shared_agents.hpp"
#include "store/store_catalog.hpp"

namespace tamlix::apps {
namespace fs = std::filesystem;
using core::json::Json;
namespace {

// The roots of the given table, with the revoked-keys list in force.
packages::TrustRoots roots_for(const fs::path& data_dir, std::span<const store::StoreKeyRow> rows) {
  // Only rows marked for use as "root" may vouch for the revoked-keys list; the whole table still
  // goes into the roots.
  const auto root_keys = store::store_keys_of_use(rows, "root");
  return packages::trust_roots_from(rows, store::effective_revoked_keys(data_dir, root_keys), {});
}

// A missing or unparsable manifest gives a null value instead of an error, and the chain check
// then has to judge that.
core::json::Json build_manifest(const fs::path& build) {
  auto text = core::read_text_or_error(build / "manifest.json");
  if (!text) return core::json::Json();
  auto parsed = core::json::parse_text(*text);
  return parsed ? std::move(*parsed) : core::json::Json();
}

// The chain is checked against this build's manifest, its checksums and the developer key in its
// trust record, so a countersignature made for another build doesn't pass.
bool countersign_holds(std::string_view bytes, const packages::TrustRoots& roots, const core::json::Json& manifest,
                       const std::string& checksums, const packages::Trust& trust) {
  return packages::verify_certificate_chain(bytes, roots, manifest, checksums, trust.developer_key).has_value();
}

// True when a new countersignature was written.
bool renew_one(const fs::path& data_dir, const store::StoreSource& source, const StoreUpkeep& upkeep,
               const Installed& app) {
  const fs::path build = app_build_dir(data_dir, app);
  auto trust = packages::read_trust(build);
  // Installs from a store record their source as "catalog".
  if (!trust || trust->source != "catalog") return false;
  const packages::TrustRoots roots = roots_for(data_dir, upkeep.rows);
  const auto seal = packages::read_checksums(build);
  if (!seal) return false;
  const core::json::Json manifest = build_manifest(build);
  // A kept countersignature that still verifies ends the work here, without a request to the
  // store. A missing file is read as an empty text and put through the same check.
  if (trust->countersigned) {
    const std::string kept = core::read_file_or_empty(build / "signature" / "countersign.json").value_or("");
    if (countersign_holds(kept, roots, manifest, seal->bytes, *trust)) return false;
  }
  if (!upkeep.catalog_record) return false;
  const auto record = upkeep.catalog_record(source, app.id);
  // The listing must be for the very build installed. With build 11 installed and 12 listed, the
  // countersignature on offer covers 12, so nothing is renewed. The key is tested with contains
  // first because reading a missing key of a const JSON object is undefined.
  if (!record || !record->is_object() || !record->contains("build") || !(*record)["build"].is_number_unsigned() ||
      (*record)["build"].get<std::uint64_t>() != app.build)
    return false;
  // Two different empties: the fetch failed, or the listing names no countersignature. Both leave
  // the files as they are.
  const auto fetched = fetch_countersignature(data_dir, source, *record);
  if (!fetched || !*fetched) return false;
  // Checked before the write, so a bad answer from the store never replaces the file on disk.
  if (!countersign_holds(**fetched, roots, manifest, seal->bytes, *trust)) return false;
  if (!core::write_file_atomic(build / "signature" / "countersign.json", **fetched)) return false;
  // The flag is set and saved only after the countersignature is on disk. If the save of
  // trust.json fails, a build not yet marked stays unmarked, and the next pass does the renewal
  // again.
  trust->countersigned = true;
  return core::write_file_atomic(build / "signature" / "trust.json", packages::write_app_trust_json(*trust)).has_value();
}

}  // namespace

// The serial decides what happens to a correctly signed list. With serial 7 in force, a fetched 6
// is refused, another 7 changes nothing, and 8 is written and takes over.
Result<void> refresh_revoked_keys(const fs::path& data_dir, const store::StoreSource& source,
                                  std::span<const store::StoreKeyRow> rows) {
  auto fetched = store::fetch_store_file(data_dir, source, "catalog/revoked-keys.json", true);
  if (!fetched) {
    // A store that has no such file is not a failure: the list already in force stays.
    if (fetched.error().status == 404) return {};
    core::debug_linef("store: revoked-keys list not read: {}", fetched.error().sentence);
    return fail(fetched.error().sentence);
  }
  const auto root_keys = store::store_keys_of_use(rows, "root");
  auto refuse = [](const std::string& sentence) -> Result<void> {
    core::debug_linef("store: revoked-keys list refused: {}", sentence);
    return fail(sentence);
  };
  auto list = store::read_revoked_keys(*fetched, root_keys);
  if (!list) return refuse(list.error());
  // An old list can still carry a good signature, so the signature alone can't show that a key
  // revoked since then is missing from it.
  const std::uint64_t kept = store::effective_revoked_keys(data_dir, root_keys).serial;
  if (list->serial < kept)
    return refuse(fmt::format("revoked-keys.json: serial {} is older than {}, already seen (someone may be serving an "
                              "old list)",
                              list->serial, kept));
  if (list->serial == kept) return {};
  if (!core::is_valid_utf8(*fetched)) return refuse("revoked-keys.json is not text");
  std::error_code ec;
  fs::create_directories(data_dir / "apps", ec);
  if (ec) return refuse(core::os_error_text(ec.value()));
  if (auto written = core::write_file_atomic(store::store_revoked_keys_path(data_dir), *fetched); !written)
    return refuse(written.error());
  // Read back through the same function the checks use, so the log shows what is in force and not
  // just what was fetched.
  const store::Revocations now = store::effective_revoked_keys(data_dir, root_keys);
  std::vector<std::string> ids;
  for (const auto& [id, entry] : now.revoked) ids.push_back(fmt::format("\"{}\"", id));
  core::debug_linef("store: revoked store keys now serial {}: [{}]", now.serial, fmt::join(ids, ", "));
  return {};
}

Result<std::optional<std::string>> fetch_countersignature(const fs::path& data_dir, const store::StoreSource& source,
                                                          const core::json::Json& record) {
  // A listing without a countersignature is a success with an empty value; only a failed fetch is
  // an error.
  if (!record.is_object() || !record.contains("countersign") || !record["countersign"].is_string())
    return std::optional<std::string>();
  return std::optional<std::string>(TAMLIX_TRY(fetch_countersign_file(data_dir, source, record["countersign"].get<std::string>())));
}

std::vector<std::string> renew_countersignatures(const fs::path& data_dir, const store::StoreSource& source,
                                                 const StoreUpkeep& upkeep) {
  std::vector<std::string> renewed;
  for (const Installed& app : read_installed_apps(data_dir))
    if (renew_one(data_dir, source, upkeep, app)) renewed.push_back(app.id);
  if (!renewed.empty()) core::debug_linef("store: countersignatures kept for {}", fmt::join(renewed, ", "));
  return renewed;
}

void sync_app_agents(const fs::path& data_dir, const fs::path& home) {
  // An agent with an error or without a card counts as absent, so the loop below tries to clone it
  // again.
  std::vector<std::string> present;
  for (const org::SharedAgent& agent : org::list_shared_agents(data_dir))
    if (agent.card && !agent.error) present.push_back(agent.name);
  for (const Installed& app : read_installed_apps(data_dir)) {
    if (!app.agent) continue;
    const bool off = store::store_turned_off(data_dir, app.id, app.build).has_value();
    const bool here = std::find(present.begin(), present.end(), app.id) != present.end();
    const fs::path repo = data_dir / "apps" / app.id / "agent-repo";
    // The clone is made from the repository inside the app's own folder, so an app whose folder
    // lacks one is passed over.
    if (!off && !here && fs::is_directory(repo)) {
      // A failure waits for the next pass.
      if (auto cloned = org::clone_shared_agent(data_dir, home, core::path_text(repo), context::own_text_reader()); !cloned)
        core::debug_linef("store: {}'s agent didn't join: {}", app.id, cloned.error());
    } else if (off && here) {
      (void)org::remove_shared_agent(data_dir, app.id);
      core::debug_linef("store: {} revoked; its agent is off her team", app.id);
    }
  }
}

// Without a store address there is nothing to keep current, and the pass ends quietly.
void store_upkeep_pass(const fs::path& data_dir, const fs::path& home, const StoreUpkeep& upkeep) {
  const auto source = store::app_store_source(data_dir, home);
  if (!source) return;
  if (upkeep.check_list) {
    const store::StoreListCheck check = store::check_store_list(data_dir, *source);
    if (check.message) core::debug_linef("store: {}", *check.message);
    // Has to follow the list check, which records the turned-off apps this reads.
    sync_app_agents(data_dir, home);
  }
  (void)refresh_revoked_keys(data_dir, *source, upkeep.rows);
  // Comes after the revoked-keys refresh, so countersignatures are judged by the newest list. A
  // failed refresh doesn't stop it; the kept list is used then.
  renew_countersignatures(data_dir, *source, upkeep);
}

// The checked catalog gives the listing a countersignature is renewed from.
void store_index_loop() {
  StoreUpkeep upkeep;
  upkeep.check_list = true;
  upkeep.catalog_record = [](const store::StoreSource& source, std::string_view id) -> std::optional<core::json::Json> {
    // The data folder is asked for on each lookup, not captured once, so a folder that can't be
    // found just gives no listing.
    const auto data = core::app_config_dir();
    if (!data) return std::nullopt;
    auto listing = store::check_catalog_index(*data, source, id, {});
    if (!listing) return std::nullopt;
    return std::move(*listing);
  };
  // The first pass runs before any wait. A missing data folder skips that pass but not the loop,
  // which ends when the sleep reports that the run is quitting.
  do {
    if (const auto data = core::app_config_dir()) store_upkeep_pass(*data, core::home_dir(), upkeep);
  } while (core::sleep_unless_quitting(kStoreUpkeepPause));
}

}  // namespace tamlix::apps
