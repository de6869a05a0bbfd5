/*
 * Turns app folders on this computer into installed apps and keeps them up to date.
 * `refresh_local_app` does a run under one lock: it compares the folder's fingerprint with the one
 * in the registry, packs, checks and installs the folder when they differ, and writes the outcome
 * on the folder's entry. `run_folder_app` stands before it and leaves an open app alone;
 * `resolve_app_copy` and `discover_hq_apps` pick folders by id or by search and go through it. The
 * entry's `sig` carries the state between runs: a good run sets it and clears it on other folders
 * with the same id.
 */
#include "app_runtime/folder_apps.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "app_runtime/app_views.hpp"
#include "apps/install.hpp"
#include "apps/trust_text.hpp"
#include "context/knowledge_text.hpp"
#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "packages/agent_app.hpp"
#include "packages/developer_key.hpp"
#include "packages/local_apps.hpp"
#include "packages/local_folders.hpp"
#include "packages/vapp_manifest.hpp"
#include "packages/vapp_pack.hpp"
#include "packages/vapp_trust.hpp"

namespace tamlix::app_runtime {
namespace fs = std::filesystem;
namespace {

// Runs never overlap inside the program; the registry's lock is always taken after this one.
std::mutex& run_lock() {
  // Not recursive: nothing that runs under this lock may call `refresh_local_app` again, or it
  // would wait for itself.
  static std::mutex m;
  return m;
}

}  // namespace

packages::DocumentReader assistant_document_reader() {
  packages::DocumentReader r;
  r.kind_of = [](const fs::path& file) -> std::optional<packages::DocumentKindOf> {
    const auto kind = context::document_kind(file);
    if (!kind) return std::nullopt;
    // The kind travels as the number of the enum value written as text; `pages` below compares
    // against the same form, so the two must change together.
    return packages::DocumentKindOf{std::to_string(static_cast<int>(*kind)), std::string(context::unit_word(*kind))};
  };
  r.pages = [](const fs::path& file, std::string_view kind) -> Result<std::vector<std::string>> {
    const auto found = context::document_kind(file);
    // The kind is worked out again from the file, and a file that no longer matches what `kind_of`
    // said is refused rather than read as something else.
    if (!found || std::to_string(static_cast<int>(*found)) != kind) return fail("it isn't a document");
    return context::office_text(file, *found, context::own_text_reader());
  };
  return r;
}

// An absent text comes back as "", so callers can't tell it from an empty one.
std::string manifest_text(const core::json::Json& manifest, std::string_view key) {
  return std::string(packages::json_str(manifest, key).value_or(""));
}

namespace {

Result<std::string> staging_name() {
  // Eight random bytes make 16 hex digits, so the staging files of two runs don't meet, even when
  // another process made one of them.
  const std::string bytes = TAMLIX_TRY(core::random_bytes(8));
  return "local-" + core::hex_encode(bytes) + ".vapp";
}

// Packs, checks and installs the folder; the staging file never outlives the call.
Result<apps::Installed> rebuild(const fs::path& data_dir, const fs::path& home, const fs::path& folder,
                                const core::json::Json& manifest) {
  const fs::path staging = data_dir / "apps" / "checks";
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail(core::os_error_text(ec.value()));
  const fs::path file = staging / TAMLIX_TRY(staging_name());
  // The steps sit in a lambda so that a failing TAMLIX_TRY leaves only the lambda, and the removal
  // of the staging file below still runs.
  auto built = [&]() -> Result<apps::Installed> {
    const packages::Signer signer = [&](std::string_view checksums) {
      return packages::sign_with_owner_key(data_dir, checksums);
    };
    const packages::Package package = TAMLIX_TRY(packages::pack_app_folder(folder, file, signer));
    // Stands before the install, so a folder whose knowledge files fail this check leaves the
    // installed copy as it was.
    TAMLIX_TRY(packages::agent_app_knowledge(folder, package, manifest_text(manifest, "kind"), assistant_document_reader()));
    apps::Installed installed = TAMLIX_TRY(apps::install_package(data_dir, home, package, "folder", {}));
    // Needs the record that the install returns, so it comes last; a refusal makes the whole run
    // count as failed.
    TAMLIX_TRY(apps::check_app_may_launch(data_dir, installed));
    return installed;
  }();
  fs::remove(file, ec);
  return built;
}

// The run's outcome on the folder's entry; a failure here changes nothing of the outcome.
void record_run(const fs::path& data_dir, const std::string& key, const Result<FolderRun>& outcome,
                const std::string& fingerprint) {
  auto written = packages::update_local_apps(data_dir, [&](core::Registry& registry) {
    core::Entry& entry = packages::local_entry_for(registry, key);
    // Only an empty `how` is filled in, so an entry marked "found", "added" or "drawer" keeps its
    // mark.
    if (entry.how.empty()) entry.how = "tamlix";
    if (!outcome) {
      // Only the error is written: `id`, `sig` and `synced_at` still describe the last good run.
      entry.error = outcome.error();
      return;
    }
    const std::string id = outcome->app.id;
    entry.id = id;
    entry.error.reset();
    entry.sig = fingerprint;
    entry.synced_at = core::unix_now_secs();
    // Only one folder can be behind the installed copy of an id. If A and B share an id and B runs
    // after A, A's `sig` is cleared, so the next run of A rebuilds it instead of taking B's build
    // for its own.
    for (core::Entry& other : registry.folders)
      if (&other != &entry && other.id == id) other.sig.clear();
  });
  if (!written) core::debug_linef("local apps: the run of {} was not recorded: {}", key, written.error());
}

// The caller must hold the run lock. `fingerprint` is filled in on the way and stays empty when
// the run fails before that point.
Result<FolderRun> refresh_unlocked(const fs::path& data_dir, const fs::path& home, const fs::path& folder,
                                   bool replace, std::string& fingerprint) {
  const std::string key = packages::folder_key(folder);
  // Links aren't followed here, so a link to a folder shows up as a link and is refused below.
  auto st = core::sys::stat(folder, false);
  if (!st) return fail(fmt::format("its folder {} is gone", core::tilde_home_path(key, home)));
  if (!S_ISDIR(st->st_mode)) return fail("its folder is a link, not a folder");
  const auto manifest = TAMLIX_TRY(packages::read_local_manifest(folder));
  const std::string id = manifest_text(manifest, "id");
  const auto installed = apps::find_installed_app(data_dir, id);
  if (installed && !replace)
    if (auto origin = other_copy_origin(data_dir, *installed))
      return fail(fmt::format("{} from {} is installed already; Run this folder puts this one in its place (its "
                              "saved data stays)",
                              installed->name, *origin));
  // Taken before packing: if a file changes while the build runs, the older fingerprint is
  // recorded and the next run sees a difference and builds again.
  fingerprint = packages::folder_fingerprint(folder);
  if (installed && installed->source == "folder") {
    for (const core::Entry& e : core::read_local_apps(data_dir).folders)
      if (e.path == key) {
        // An empty `sig` never matches, so an entry that has not run yet, or was cleared by
        // another folder's run, gets a full build.
        if (!e.sig.empty() && e.sig == fingerprint) return FolderRun{*installed, false};
        break;
      }
  }
  apps::Installed app = TAMLIX_TRY(rebuild(data_dir, home, folder, manifest));
  core::debug_linef("local apps: {} ran from {}", app.id, core::tilde_home_path(key, home));
  return FolderRun{std::move(app), true};
}

// The newest modification time of the folder's regular files, hidden names
// and links left out, looking at no more than the entry limit.
std::optional<std::int64_t> newest_file_time(const fs::path& folder) {
  std::optional<std::int64_t> newest;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  std::size_t seen = 0;
  // An error or the limit ends the walk, and the newest time seen so far stands. Hidden entries
  // count towards the limit too, as `seen` goes up on every pass.
  for (; !ec && it != end && seen < kDiscoveryEntryLimit; it.increment(ec), ++seen) {
    if (it->path().filename().string().starts_with(".")) {
      // Keeps the walk out of a hidden folder; without it the files inside would still be visited.
      it.disable_recursion_pending();
      continue;
    }
    auto st = core::sys::stat(it->path(), false);
    if (!st || !S_ISREG(st->st_mode)) continue;
    // The first file is compared with its own time, so no made-up starting value is needed.
    newest = std::max(newest.value_or(st->st_mtime), static_cast<std::int64_t>(st->st_mtime));
  }
  return newest;
}

void register_found(const fs::path& data_dir, const fs::path& hq) {
  const core::Registry before = core::read_local_apps(data_dir);
  auto known = [](const core::Registry& r, const std::string& key) {
    return std::find(r.hidden.begin(), r.hidden.end(), key) != r.hidden.end() ||
           std::any_of(r.folders.begin(), r.folders.end(), [&](const core::Entry& e) { return e.path == key; });
  };
  std::vector<fs::path> fresh;
  for (const fs::path& found : packages::scan_app_folder_skips(hq))
    if (!known(before, packages::folder_key(found))) fresh.push_back(found);
  // With nothing new, the registry isn't written at all.
  if (fresh.empty()) return;
  (void)packages::update_local_apps(data_dir, [&](core::Registry& registry) {
    for (const fs::path& folder : fresh) {
      const std::string key = packages::folder_key(folder);
      // The scan worked from an earlier reading of the registry, so each folder is looked up again
      // inside the update; one that was added or hidden meanwhile is left out.
      if (known(registry, key)) continue;
      auto manifest = packages::read_local_manifest(folder);
      // The empty `sig` and absent error mark a folder that has not run yet, which
      // `discover_hq_apps` looks for. An unreadable manifest leaves the id empty, and such an
      // entry is passed over there.
      registry.folders.push_back(
          {key, manifest ? manifest_text(*manifest, "id") : "", "found", "", std::nullopt, 0, false});
    }
  });
}

}  // namespace

bool held(std::string_view id) { return app_is_open(id); }

std::optional<std::string> other_copy_origin(const fs::path& data_dir, const apps::Installed& app) {
  if (app.source == "folder") return std::nullopt;
  const auto trust = packages::read_trust(apps::app_build_dir(data_dir, app));
  // Asked before the source, so a shared package is named as a private share whatever its source
  // says.
  if (trust && trust->shared) return "a private share";
  return app.source == "catalog" ? "the App Store" : "a file";
}

Result<FolderRun> run_folder_app(const fs::path& data_dir, const fs::path& home, const fs::path& folder,
                                 bool replace) {
  if (auto manifest = packages::read_local_manifest(folder)) {
    const core::json::Json* id = manifest->is_object() && manifest->contains("id") ? &(*manifest)["id"] : nullptr;
    // An open app isn't rebuilt under its view: if the installed copy came from this very folder,
    // it is returned as it stands, with `rebuilt` false and nothing recorded. In all other cases
    // the normal run below decides.
    if (id && id->is_string() && held(id->get<std::string>())) {
      const std::string text = id->get<std::string>();
      auto installed = apps::find_installed_app(data_dir, text);
      auto synced = packages::find_local_app(data_dir, text);
      if (installed && installed->source == "folder" && synced && core::same_path(*synced, folder))
        return FolderRun{std::move(*installed), false};
    }
  }
  return refresh_local_app(data_dir, home, folder, replace);
}

Result<FolderRun> refresh_local_app(const fs::path& data_dir, const fs::path& home, const fs::path& folder,
                                    bool replace) {
  // Held until the outcome is recorded, so a second run can't compare fingerprints with an entry
  // that is about to change.
  std::lock_guard lock(run_lock());
  std::string fingerprint;
  Result<FolderRun> outcome = refresh_unlocked(data_dir, home, folder, replace, fingerprint);
  record_run(data_dir, packages::folder_key(folder), outcome, fingerprint);
  return outcome;
}

Result<CopyResolution> resolve_app_copy(const fs::path& data_dir, const fs::path& home, std::string_view id) {
  std::optional<fs::path> folder;
  if (const auto installed = apps::find_installed_app(data_dir, id)) {
    if (installed->source != "folder") return CopyResolution::not_local;
    folder = packages::find_local_app(data_dir, id);
    // The app was installed from a folder that the list no longer gives, so there is nothing to
    // build from and the installed copy stands.
    if (!folder) return CopyResolution::current;
  } else {
    // Not installed, but a folder with this id may be known; running it makes the first install.
    folder = packages::local_folder_of_id(data_dir, id);
    if (!folder) return CopyResolution::not_local;
  }
  const FolderRun run = TAMLIX_TRY(run_folder_app(data_dir, home, *folder, false));
  return run.rebuilt ? CopyResolution::rebuilt : CopyResolution::current;
}

std::vector<std::string> discover_hq_apps(const fs::path& data_dir, const fs::path& home, const fs::path& hq,
                                          std::int64_t now) {
  std::vector<std::string> built;
  if (hq.empty() || !core::is_real_dir(hq)) return built;
  register_found(data_dir, hq);
  std::set<std::string> taken;
  std::vector<core::Entry> chosen;
  for (const core::Entry& e : core::read_local_apps(data_dir).folders) {
    // Only folders found by the scan that have neither run nor failed are taken up, so one failed
    // try isn't repeated at each discovery.
    if (e.how != "found" || !e.sig.empty() || e.error || e.id.empty()) continue;
    if (apps::find_installed_app(data_dir, e.id)) continue;
    // The first entry with an id claims it, even if the tests below then drop that entry; a second
    // folder with the same id is passed over in this call.
    if (!taken.insert(e.id).second) continue;
    if (!core::is_within(e.path, hq) || !core::is_real_dir(e.path)) continue;
    const auto newest = newest_file_time(e.path);
    // The newest edit must be neither too old nor too recent. A folder still being worked on is
    // left without a mark, so a later call can take it once it has been quiet long enough.
    if (newest && now - kDiscoveryOldestSecs <= *newest && *newest <= now - kDiscoveryQuietSecs) chosen.push_back(e);
  }
  // Choosing is finished before the first run, since each run may write to the registry the choice
  // was read from.
  for (const core::Entry& e : chosen) {
    auto run = run_folder_app(data_dir, home, e.path, false);
    if (!run)
      core::debug_linef("local apps: found {} in HQ, didn't run it: {}", e.id, run.error());
    else if (run->rebuilt)
      built.push_back(run->app.id);
  }
  return built;
}

}  // namespace tamlix::app_runtime
