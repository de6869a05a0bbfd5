/*
 * Turns a checked package into an installed app. Both token entry points take the prepared install
 * and end in install_package, which works under the apps lock from reading the list to removing
 * older builds. It fills a staging folder, renames that to the build folder, clones the app's
 * agent and only then writes the new record. The list on disk therefore names the old build until
 * the new one is in place, and a failure after the rename puts the previous build folder back. The
 * replacing install clears the old copy's data last, once the new record stands.
 */
#include "apps/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "apps/screens.hpp"
#include "context/knowledge_text.hpp"
#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/git.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "org/shared_agents.hpp"
#include "packages/chat_cards.hpp"
#include "packages/device_key.hpp"
#include "packages/vapp_manifest.hpp"
#include "packages/vapp_share.hpp"
#include "packages/vapp_trust.hpp"

namespace tamlix::apps {
namespace {

namespace fs = std::filesystem;

std::string sys_text(const std::error_code& ec) { return core::os_error_text(ec.value()); }

// Streams a large entry into its file, held to what the check saw.
Result<void> stream_entry(const packages::Package& package, const std::string& name,
                          const packages::StreamedEntry& entry, const fs::path& dest) {
  if (!package.path) return fail(fmt::format("{}: the package file is gone", name));
  auto in = core::sys::open(*package.path, {.flags = O_RDONLY});
  if (!in) return fail(std::string(core::sys::system_reason(in.error())));
  // The size comes from the open descriptor, not from the path, so it belongs to the very file the
  // entry is read from.
  auto looked = core::sys::fstat(*in, *package.path);
  if (!looked) return fail(std::string(core::sys::system_reason(looked.error())));
  const struct stat st = *looked;
  // O_NOFOLLOW makes the open fail when the last part of the path is a link, so the bytes cannot
  // land in a file elsewhere.
  auto out = TAMLIX_TRY(core::sys::open(
      dest, {.flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, .mode = 0666, .what = "write"}));
  core::Sha256 sha;
  std::uint32_t crc = 0;
  std::string buffer;
  // flush answers only yes or no, so it leaves its reason here for the two places that report it:
  // the piece callback and the last flush.
  std::optional<std::string> write_error;
  auto flush = [&]() -> bool {
    if (auto written = core::sys::write_all(out, buffer, dest); !written) {
      write_error = written.error();
      return false;
    }
    buffer.clear();
    return true;
  };
  auto read = packages::read_entry_data(
      packages::PackageSource::of_file(in->get(), static_cast<std::uint64_t>(st.st_size)), name, entry.data_offset,
      entry.compressed_size, entry.size, entry.method, [&](std::string_view piece) -> Result<void> {
        // Checksum and CRC grow with each piece, so a large entry is checked without being held
        // whole; the buffer holds less than one chunk plus the latest piece.
        sha.update(piece);
        crc = packages::crc32_of(piece, crc);
        buffer.append(piece);
        if (buffer.size() >= packages::kReadChunk && !flush()) return fail(*write_error);
        return {};
      });
  // What is left after the last full chunk is still in the buffer. It is written only when the
  // read succeeded.
  const bool flushed = read && flush();
  out = core::sys::Fd();
  if (!read) return fail(read.error());
  if (!flushed) return fail(*write_error);
  // A mismatch shows only after the bytes are on disk. The written file is left where it is, since
  // install_package removes the whole staging folder on failure.
  if (crc != entry.crc32 || core::to_hex(sha.finish()) != entry.sha256)
    return fail(fmt::format("{} changed in the package file after it was checked", name));
  return {};
}

Result<void> write_entry(const fs::path& staging, const std::string& name, const std::string* bytes,
                         const packages::Package& package, const packages::StreamedEntry* streamed) {
  // The name is checked before it is joined to the staging folder; a value from check_package_path
  // means the path is refused. With bytes null, streamed must point to an entry, as it is
  // dereferenced below.
  if (packages::check_package_path(name)) return fail(fmt::format("refused path {}", name));
  const fs::path dest = staging / name;
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(dest.parent_path()), sys_text(ec)));
  if (bytes) {
    auto written = core::write_bytes_atomic(dest, *bytes);
    if (!written) return fail(fmt::format("could not write {}: {}", core::path_text(dest), written.error()));
    return {};
  }
  return stream_entry(package, name, *streamed, dest);
}

// Is the same package already installed as it stands?
bool same_as_installed(const fs::path& data_dir, const Installed& app, const packages::Package& package,
                       std::uint64_t build, std::string_view source, const InstallContext& context) {
  // The caller has already matched the id. Another build number or another source word is enough
  // to install again.
  if (app.build != build || app.source != source) return false;
  const fs::path dir = app_build_dir(data_dir, app);
  // With a countersignature at hand, an installed copy that has none yet counts as different, so
  // the install goes on and can store it.
  if (context.countersignature) {
    auto trust = packages::read_trust(dir);
    if (!trust || !trust->countersigned) return false;
  }
  // The two checksum lists are compared byte for byte; a list missing on either side means not the
  // same.
  auto there = core::read_text_or_error(dir / "signature" / "checksums.json");
  auto ours = package.files.find("signature/checksums.json");
  return there && ours != package.files.end() && *there == ours->second;
}

// The app's agent: a git copy of the build's agent/ folder, cloned as the
// shared agent. The old clone is set aside, not removed, until the new one exists.
Result<void> install_agent(const fs::path& data_dir, const fs::path& home, const std::string& id,
                           const fs::path& build_dir) {
  const fs::path repo = data_dir / "apps" / id / "agent-repo";
  std::error_code ec;
  // Cleared first because copy_folder_tree merges into an existing folder: files the new agent no
  // longer has, and the old .git, would otherwise stay.
  fs::remove_all(repo, ec);
  TAMLIX_TRY(copy_folder_tree(build_dir / "agent", repo));
  // These run in this order, and the first that fails ends the install of the agent. The name and
  // email are given on the command line, so the commit does not depend on the owner's git
  // settings.
  const std::vector<std::vector<std::string>> runs = {
      {"init", "--quiet", "-b", "main"},
      {"add", "-A"},
      {"-c", "user.name=Tamlix App Store", "-c", "user.email=apps@tamlix.invalid", "commit", "--quiet", "-m",
       "installed"}};
  for (const auto& args : runs) {
    auto out = TAMLIX_TRY(core::run_git_timed(repo, args, 60));
    if (!out.success) return fail(core::git_error_text(args, out.stderr));
  }
  const fs::path current = org::shared_agents_dir(data_dir) / id;
  fs::path aside;
  if (core::exists_no_follow(current)) {
    // The random part keeps the name clear of a folder left behind by an earlier run.
    aside = org::shared_agents_dir(data_dir) / fmt::format(".replaced-{}-{}", id, TAMLIX_TRY(core::random_hex(8)));
    fs::rename(current, aside, ec);
    if (ec) return fail(fmt::format("could not replace {}: {}", core::path_text(current), sys_text(ec)));
  }
  auto cloned = org::clone_shared_agent(data_dir, home, core::path_text(repo), context::own_text_reader());
  // A good clone lets the old one go; a failed clone moves it back to its place before the error
  // is returned.
  if (!aside.empty()) {
    if (cloned) fs::remove_all(aside, ec);
    else fs::rename(aside, current, ec);
  }
  if (!cloned) return fail(cloned.error());
  return {};
}

// Tells build folders, named by their number, from the rest of an app's folder: "12" passes, while
// "agent-repo", ".incoming-3f" and an empty name do not.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Texts that are missing or of another type become empty and do not fail the record; only chat
// cards that cannot be read do.
Result<Installed> installed_record_of(const packages::Package& package, std::string_view source) {
  const core::json::Json& m = package.manifest;
  Installed r;
  r.id = text_at(m, {"id"});
  r.name = text_at(m, {"name"});
  r.version = text_at(m, {"version"});
  r.kind = text_at(m, {"kind"});
  r.category = text_at(m, {"category"});
  r.summary = text_at(m, {"summary"});
  r.icon = text_at(m, {"icon"});
  // The build stays 0 unless the manifest gives a non-negative whole number: 7 is taken, while -7
  // and "7" leave 0.
  if (m.contains("build") && m["build"].is_number_unsigned()) r.build = m["build"].get<std::uint64_t>();
  if (m.contains("publisher")) r.publisher = text_at(m["publisher"], {"name"});
  const core::json::Json* web = m.contains("web") && m["web"].is_object() ? &m["web"] : nullptr;
  if (web) {
    // The entry is set only when it is text. A record without it counts as having no page, and its
    // screens are not refreshed on later reads.
    if (web->contains("entry") && (*web)["entry"].is_string()) r.entry = (*web)["entry"].get<std::string>();
    if (web->contains("window")) r.window = (*web)["window"];
  }
  r.screens = resolve_screens(web);
  if (m.contains("docs") && m["docs"].is_array()) r.docs.assign(m["docs"].begin(), m["docs"].end());
  if (m.contains("permissions")) r.permissions = packages::permission_kinds(m["permissions"]);
  r.agent = m.contains("agent") && !m["agent"].is_null();
  r.cards = TAMLIX_TRY(packages::read_chat_cards(package));
  r.installed_at = static_cast<std::uint64_t>(core::unix_now_secs());
  r.source = std::string(source);
  return r;
}

Result<Installed> install_package(const fs::path& data_dir, const fs::path& home, const packages::Package& package,
                                  std::string_view source, const InstallContext& context) {
  // This mutex is not recursive, so a caller that already holds it would deadlock here.
  std::lock_guard hold(apps_lock());
  std::vector<Installed> apps = TAMLIX_TRY(installed_apps_for_change(data_dir));
  const std::string id = text_at(package.manifest, {"id"});
  // Points into apps, so it may be used only until the list is edited near the end.
  const Installed* old = nullptr;
  for (const Installed& a : apps)
    if (a.id == id) {
      old = &a;
      break;
    }
  Installed record = TAMLIX_TRY(installed_record_of(package, source));
  // Ends before any folder is touched, and the old record keeps its installed_at.
  if (old && same_as_installed(data_dir, *old, package, record.build, source, context)) return *old;
  // The id becomes a folder name below, so a bad one is refused before any path is built from it.
  if (!core::is_valid_app_id(id)) return fail(fmt::format("refused path {}", id));
  const packages::Trust trust = package_trust(package, source, context);
  // A private share's files are installed opened, with this computer's key.
  std::optional<packages::ShareLock> lock;
  // Without a share entry the lock stays empty, and each file below is written as the package
  // holds it.
  if (auto share = package.files.find("signature/share.json"); share != package.files.end()) {
    const auto received = TAMLIX_TRY(packages::read_share(package, share->second));
    lock = TAMLIX_TRY(packages::unlock_share(package, received, TAMLIX_TRY(packages::load_or_make_device_key(data_dir))));
  }

  // Native code never runs here: a web app installs without it, a native-only one cannot.
  if (packages::manifest_has_native(package.manifest) &&
      (!package.manifest.contains("web") || package.manifest["web"].is_null()))
    return fail(fmt::format("{} has no version for this computer", record.name));
  if (record.agent) {
    // An agent folder with this id may be replaced only if it came with this app's earlier
    // install. Otherwise install_agent would set aside, and then delete, an agent the owner got
    // elsewhere.
    const bool owns = std::any_of(apps.begin(), apps.end(), [&](const Installed& a) { return a.id == id && a.agent; });
    if (!owns && core::exists_no_follow(org::shared_agents_dir(data_dir) / id))
      return fail(fmt::format(
          "a shared agent called {} is already installed; remove it in Settings → Shared team agents first", id));
  }

  const fs::path app_dir = data_dir / "apps" / id;
  const fs::path build_dir = app_build_dir(data_dir, record);
  // Staging sits inside the app's own folder, so it can become the build folder by a rename
  // instead of a copy.
  const fs::path staging = app_dir / fmt::format(".incoming-{}", TAMLIX_TRY(core::random_hex(8)));
  std::error_code ec;
  fs::path aside;
  // For failures once the build folder has changed: removes the new build and, if one was set
  // aside, returns the old one. Earlier failures leave the build folder alone and do not need it.
  auto put_back = [&] {
    std::error_code e;
    fs::remove_all(build_dir, e);
    if (!aside.empty()) fs::rename(aside, build_dir, e);
  };
  // Run on the spot as a lambda so that each early return inside, also from TAMLIX_TRY, still
  // reaches the removal of the staging folder below. After a success that folder has been renamed
  // away and there is nothing to remove.
  auto staged = [&]() -> Result<void> {
    fs::create_directories(staging, ec);
    if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(staging), sys_text(ec)));
    for (const auto& [name, bytes] : package.files) {
      if (!packages::is_content_entry(name)) continue;
      // The nonces name the sealed files of a share; a file without one is written as it is.
      if (lock && lock->nonces.contains(name)) {
        const std::string plain = TAMLIX_TRY(packages::decrypt_file(lock->key, lock->nonces.at(name), name, bytes));
        TAMLIX_TRY(write_entry(staging, name, &plain, package, nullptr));
      } else {
        TAMLIX_TRY(write_entry(staging, name, &bytes, package, nullptr));
      }
    }
    for (const auto& [name, entry] : package.streamed) {
      if (!packages::is_content_entry(name)) continue;
      if (lock && lock->nonces.contains(name)) {
        // decrypt_file takes the sealed bytes in one piece, so a sealed entry is loaded whole even
        // when it is large; the others go to disk chunk by chunk.
        const std::string sealed = TAMLIX_TRY(packages::check_entry_unchanged(package, name));
        const std::string plain = TAMLIX_TRY(packages::decrypt_file(lock->key, lock->nonces.at(name), name, sealed));
        TAMLIX_TRY(write_entry(staging, name, &plain, package, nullptr));
      } else {
        TAMLIX_TRY(write_entry(staging, name, nullptr, package, &entry));
      }
    }
    auto kept = packages::write_signature_folder(staging, package.files, context.countersignature, trust);
    if (!kept) return fail(fmt::format("couldn't keep {}: {}", "signature", kept.error()));
    // Only a reinstall of the same build number finds a folder here. Build 7 over 7 moves the old
    // folder aside; build 8 over 7 moves nothing, and folder 7 stays until the clean-up at the
    // end.
    if (core::exists_no_follow(build_dir)) {
      aside = app_dir / fmt::format(".replaced-{}", TAMLIX_TRY(core::random_hex(8)));
      fs::rename(build_dir, aside, ec);
      if (ec) {
        // The old folder did not move, so aside must not go on naming one.
        aside.clear();
        return fail(fmt::format("could not replace {}: {}", core::path_text(build_dir), sys_text(ec)));
      }
    }
    fs::rename(staging, build_dir, ec);
    if (ec) {
      put_back();
      return fail(fmt::format("could not install: {}", sys_text(ec)));
    }
    return {};
  }();
  fs::remove_all(staging, ec);
  if (!staged) return fail(staged.error());

  if (record.agent) {
    // The agent is copied out of the build folder, so this has to follow the rename. On failure
    // the list on disk has not changed yet.
    auto agent = install_agent(data_dir, home, id, build_dir);
    if (!agent) {
      put_back();
      return fail(fmt::format("its agent didn't install: {}", agent.error()));
    }
  }
  // The new record goes to the end, so an updated app moves to the end of the file order.
  std::erase_if(apps, [&](const Installed& a) { return a.id == id; });
  apps.push_back(record);
  auto written = write_installed_apps(data_dir, apps);
  if (!written) {
    put_back();
    return fail(written.error());
  }
  // Only now does the list on disk name the new build, so older ones can go. With build 8
  // recorded, folders "6" and "7" are removed and "agent-repo" stays; a folder that cannot be
  // removed does not fail the install.
  for (const auto& entry : fs::directory_iterator(app_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (all_digits(name) && name != std::to_string(record.build)) {
      std::error_code e;
      fs::remove_all(entry.path(), e);
    }
  }
  if (!aside.empty()) fs::remove_all(aside, ec);
  return record;
}

Result<Installed> install_prepared(const fs::path& data_dir, const fs::path& home, std::string_view token) {
  PreparedInstall prepared = TAMLIX_TRY(take_prepared(token));
  // Refused before install_package runs, so the installed build, its record and its data stay as
  // they are.
  if (prepared.key_change)
    return fail(fmt::format(
        "{} from here is signed by a different developer key than the copy you have, so it can't update it; open it "
        "in the App Store (or your Apps) and choose Remove and install",
        manifest_display_name(prepared.package.manifest)));
  return install_package(data_dir, home, prepared.package, prepared.source, prepared.context);
}

Result<Installed> install_replacing(const fs::path& data_dir, const fs::path& home, std::string_view token) {
  PreparedInstall prepared = TAMLIX_TRY(take_prepared(token));
  const std::string id = text_at(prepared.package.manifest, {"id"});
  std::optional<Installed> old;
  // Read before the install, because afterwards the list holds only the new record. It stays empty
  // without a key change, and then neither agent nor data is removed below.
  if (prepared.key_change) old = find_installed_app(data_dir, id);
  Installed record = TAMLIX_TRY(install_package(data_dir, home, prepared.package, prepared.source, prepared.context));
  // The old copy's agent is replaced by the new clone; one the new build no
  // longer carries goes only now, so a failed install keeps it.
  if (old && old->agent && !record.agent) (void)org::remove_shared_agent(data_dir, id);
  if (old) {
    // Taken only now, since install_package held the same lock and has let it go. It keeps writers
    // of the app's stored values out while the folder is removed.
    std::lock_guard hold(apps_lock());
    std::error_code ec;
    fs::remove_all(app_data_path(data_dir, id), ec);
  }
  return record;
}

}  // namespace tamlix::apps
