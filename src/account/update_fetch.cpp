/*
 * Finds a newer release in a signed feed, downloads and checks it, puts it beside the installed
 * version and starts it. check_update_feed stores the offer in the shared state, download_update
 * turns that offer into a staged tree, and install_update needs that tree. The state's phase says
 * which step is running and is changed under the shared lock, while the network calls and the
 * unpacking run without it. update_loop repeats check, download and notice with pauses between;
 * update_check_thread does one check on request and leaves the download to another thread.
 */
#include "account/update_fetch.hpp"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "account/update_place.hpp"
#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/spawn.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace tamlix::account {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The one kind read_feed accepts, because the archive is listed and unpacked with tar's gzip
// option.
constexpr std::string_view kKind = "tar.gz";
// 2 GiB; an update of exactly this size is still accepted.
constexpr std::uint64_t kMostBytes = 2'147'483'648;

core::Command program(std::string name, std::vector<std::string> args) {
  core::Command c;
  c.program = std::move(name);
  c.args = std::move(args);
  return c;
}

// The platform key of this computer's feed entry, from the machine's name.
std::string platform_key() {
  // Stands when uname can't be run or fails. On an ARM machine uname says "aarch64", which gives
  // the key "linux-aarch64".
  std::string machine = "x86_64";
  if (auto ran = core::run_script_with_timeout(program("uname", {"-m"}), "uname", 5);
      ran && ran->success)
    machine = std::string(core::trim_text(ran->stdout));
  return "linux-" + machine;
}

// -f makes an HTTP error count as a failure, so an error page isn't taken for the file. Redirects
// may go to https alone, at most five times; that option doesn't cover the first address, which
// read_feed tests for a download.
core::Command update_curl(std::vector<std::string> more) {
  std::vector<std::string> args{"-fsSL", "--max-redirs", "5", "--proto-redir", "=https", "--connect-timeout", "15"};
  args.insert(args.end(), more.begin(), more.end());
  return core::curl_command(std::move(args));
}

std::string said(std::string_view err, std::string_view otherwise) {
  std::string text(core::trim_text(err));
  return text.empty() ? std::string(otherwise) : text;
}

std::optional<std::string> resolve_against(const std::string& base, const std::string& ref) {
  GError* error = nullptr;
  gchar* resolved = g_uri_resolve_relative(base.c_str(), ref.c_str(), G_URI_FLAGS_NONE, &error);
  if (!resolved) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::string out(resolved);
  g_free(resolved);
  return out;
}

// Capitals are refused because download_body compares the digest with the file's as plain text.
bool lower_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The payload's release for this computer; none when nothing newer is offered.
Result<std::optional<Release>> read_feed(const std::string& payload_text, const std::string& feed_url,
                                          const std::string& current) {
  auto parsed = core::json::parse_text(payload_text);
  if (!parsed || !parsed->is_object()) return fail("the update feed's payload is not JSON");
  const core::json::Json& p = *parsed;
  // The null default makes a missing format compare unequal instead of throwing; value() needs an
  // object, which the test above made sure of.
  if (p.value("format", core::json::Json()) != "tamlix.update/1") return fail("the update feed's format must be tamlix.update/1");
  const std::string channel = p.contains("channel") && p["channel"].is_string() ? p["channel"].get<std::string>() : "";
  if (channel != build_channel())
    return fail(fmt::format("the update feed is for {}, and this Tamlix is {}: nothing was offered",
                            update_channel_name(channel), update_channel_name(build_channel())));
  if (!p.contains("version") || !p["version"].is_string() || !parse_version(p["version"].get<std::string>()))
    return fail("the update feed has no x.y.z version");
  const std::string version = p["version"];
  // An equal or older version is a normal "nothing new", an empty optional and not an error. It is
  // tested before the platform entry, so the entry of an old release needn't be well formed.
  if (!version_newer(version, current)) return std::optional<Release>();
  // The version becomes a folder's name beside the installed ones.
  if (!version_names_folder(version)) return fail("the update feed's version can't name a folder");
  const std::string key = platform_key();
  // No entry for this machine also means nothing is offered, while an entry with wrong fields is
  // an error.
  if (!p.contains("platforms") || !p["platforms"].is_object() || !p["platforms"].contains(key)) return std::optional<Release>();
  const core::json::Json& e = p["platforms"][key];
  // The unsigned test turns away negative, fractional and quoted sizes, so the conversion to
  // `bytes` further down can't wrap.
  if (!e.is_object() || !e.value("url", core::json::Json()).is_string() || !e.value("bytes", core::json::Json()).is_number_unsigned() ||
      !e.value("sha256", core::json::Json()).is_string() || !e.value("kind", core::json::Json()).is_string())
    return fail(fmt::format("the update feed's {} entry needs url, bytes, sha256, kind", key));
  Release r;
  r.version = version;
  r.sha256 = e["sha256"];
  if (!lower_hex64(r.sha256)) return fail("the update feed's sha256 is not 64 lower-case hex");
  r.kind = e["kind"];
  if (r.kind != kKind) return fail(fmt::format("the update feed offers a {} for {}; this Tamlix installs {}", r.kind, key, kKind));
  // The https test comes after resolving: a relative address has no scheme of its own, and an
  // absolute one replaces the feed's.
  const auto url = resolve_against(feed_url, e["url"].get<std::string>());
  if (!url) return fail("the update's address doesn't parse");
  if (!update_url_ok(*url)) return fail("the update's address is not https");
  r.url = *url;
  r.bytes = e["bytes"];
  // This number later serves as curl's size limit, the total for the progress and the exact size
  // the file must have.
  if (r.bytes == 0 || r.bytes > kMostBytes) return fail("the update's size is out of range");
  r.notes = core::first_chars(p.contains("notes") && p["notes"].is_string() ? p["notes"].get<std::string>() : "", 4000);
  r.published = p.contains("published") && p["published"].is_string() ? p["published"].get<std::string>() : "";
  r.reports = feed_report_ids(p);
  return std::optional<Release>(std::move(r));
}

// Removes the folder a staged tree was unpacked in, when it is one of ours.
void remove_unpack_folder(const fs::path& tree) {
  // The tree is "<root>/.tamlix-update-1.4.0/tamlix", so its parent is what goes. The prefix test
  // keeps a tree lying elsewhere from taking its parent folder with it.
  const fs::path folder = tree.parent_path();
  if (!folder.filename().string().starts_with(".tamlix-update-")) return;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

std::string one_decimal(double x) { return fmt::format("{:.1f}", x); }

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Names the archive holds: everything under its one top folder `tamlix`,
// no absolute or ".." name, and nothing but files and folders.
Result<void> check_listing(const fs::path& archive) {
  auto names = core::run_script_with_timeout(program("tar", {"-tzf", archive.string()}), "tar", 120);
  // The long list is read just for the first letter of each line, the entry's type; its names are
  // mixed with owner, size and date. Both lists come in the archive's order, so line i of one
  // belongs to line i of the other.
  auto long_list =
      core::run_script_with_timeout(program("tar", {"-tvzf", archive.string()}), "tar", 120);
  if (!names) return fail(names.error());
  if (!long_list) return fail(long_list.error());
  if (!names->success || !long_list->success) return fail("the download isn't a readable archive");
  const auto lines = core::split_lines(names->stdout);
  const auto kinds = core::split_lines(long_list->stdout);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The empty piece after the last line break is no name; an empty line anywhere else fails the
    // test below.
    if (line.empty() && i + 1 == lines.size()) break;
    std::string_view name = line;
    while (name.starts_with("./")) name.remove_prefix(2);
    // The slash matters: "tamlix/bin" passes and "tamlix-old/bin" doesn't. The leading slash is
    // looked for in the line as tar gave it.
    bool ok = (name == "tamlix" || name.starts_with("tamlix/")) && !line.starts_with("/");
    // Goes through the parts between slashes. "tamlix/a/../b" fails at its third part, while
    // "tamlix/a..b" passes because ".." must be the whole part.
    for (std::size_t at = 0; at <= name.size();) {
      const auto end = std::min(name.find('/', at), name.size());
      ok = ok && name.substr(at, end - at) != "..";
      at = end + 1;
    }
    // A name without a line in the long list gets "?" and is refused. Links are refused with
    // devices, since a link could send a later entry outside the folder.
    const char type = i < kinds.size() && !kinds[i].empty() ? kinds[i][0] : '?';
    ok = ok && (type == '-' || type == 'd');
    if (!ok) return fail(fmt::format("the download holds something besides its tamlix folder ({})", line));
  }
  return {};
}

// Shared by the curl thread and the waiting one. `result` is written before `done` is set and read
// after the join, so it needs no lock.
struct FetchRun {
  std::atomic<bool> done{false};
  Result<core::ScriptBytes> result = fail("not run");
};

// Downloads, checks size and digest, lists the archive, unpacks it beside the app, checks the
// tree, and only then stages it. An error at any step returns without staging, and download_update
// sets the phase back to idle.
Result<UpdateState> download_body(const UpdateHost& host, const Release& r, const fs::path& data) {
  const fs::path updates = data / "updates";
  std::error_code ec;
  fs::create_directories(updates, ec);
  if (ec) return fail(fmt::format("couldn't make {}: {}", updates.string(), ec.message()));
  const auto start = std::chrono::steady_clock::now();
  const fs::path file = updates / fmt::format("Tamlix-{}.tar.gz", r.version);
  // The name without ".part" is given after size and digest have matched, so a broken download
  // doesn't carry it.
  const fs::path part = fs::path(file.string() + ".part");
  // Without this the first progress report could show the size of an earlier attempt.
  fs::remove(part, ec);

  // curl stops itself after 1800 seconds, before the outer limit of 1900, so its own message is
  // still there to log. The "--" keeps the address from being read as an option.
  core::Command curl = update_curl({"--max-time", "1800", "--max-filesize", std::to_string(r.bytes), "-o", part.string(), "--", r.url});
  FetchRun run;
  std::thread fetch([&] {
    run.result = core::run_command_bytes(curl, "curl", 1900);
    run.done = true;
  });
  // Progress is the size of the growing file, read every quarter of a second; until curl has made
  // the file it counts as 0. No return stands between the thread's start and its join, since the
  // thread uses `curl` and `run` by reference.
  while (!run.done) {
    std::this_thread::sleep_for(250ms);
    std::error_code size_ec;
    const auto size = fs::file_size(part, size_ec);
    emit_update_progress(host, r.bytes, size_ec ? 0 : size);
  }
  fetch.join();
  if (!run.result) return fail(fmt::format("couldn't run curl: {}", run.result.error()));
  if (!run.result->success) {
    fs::remove(part, ec);
    core::debug_linef("update download: curl: {}", said(core::script_output_of(*run.result).stderr, "no answer"));
    return fail("the download stopped before the end; download again in a while");
  }
  emit_update_progress(host, r.bytes, r.bytes);
  std::error_code size_ec;
  const std::uint64_t got = fs::file_size(part, size_ec);
  if (size_ec) return fail(size_ec.message());
  // The size limit given to curl stops a file that is too long; this also catches one that is too
  // short, before the slower digest.
  if (got != r.bytes) {
    fs::remove(part, ec);
    return fail(fmt::format("the download is {} bytes; the signed feed says {}. Nothing was installed.", got, r.bytes));
  }
  const auto digest = core::sha256_file_hex(part);
  if (!digest || *digest != r.sha256) {
    fs::remove(part, ec);
    if (!digest) return fail(digest.error());
    return fail("the download doesn't match the signed feed (SHA-256). Nothing was installed.");
  }
  fs::rename(part, file, ec);
  if (ec) return fail(ec.message());
  // Leaves the new archive alone in the folder. The `notified` mark lives there as well and goes
  // with the rest, so the next notice isn't held back by it.
  for (const auto& e : fs::directory_iterator(updates, ec))
    if (e.is_regular_file() && e.path() != file) fs::remove(e.path(), ec);
  const double fetched = seconds_since(start);
  const auto checking = std::chrono::steady_clock::now();

  const InstallPlace place = TAMLIX_TRY(installed_app_path(host.exe));
  // Must come before tar unpacks, because a bad name or link does its harm during the unpacking.
  TAMLIX_TRY(check_listing(file));
  // Unpacked below the install root and not in the data folder, so that install_body can move the
  // tree by a rename, which doesn't work across file systems.
  const fs::path unpack = place.root / fmt::format(".tamlix-update-{}", r.version);
  fs::remove_all(unpack, ec);
  // A plain false without an error means something is there already; unpacking into it would mix
  // old files with the new ones.
  if (!fs::create_directory(unpack, ec) || ec)
    return fail(fmt::format("couldn't unpack beside the app: {}", ec ? ec.message() : "it is there already"));
  auto tar = core::run_script_with_timeout(
      program("tar", {"-xzf", file.string(), "-C", unpack.string(), "--no-same-owner"}), "tar", 600);
  if (!tar) {
    fs::remove_all(unpack, ec);
    return fail(tar.error());
  }
  const fs::path tree = unpack / "tamlix";
  // tar's success and its error text go along with the tree, so a failed unpacking is judged in
  // this check, not before it.
  if (auto checked = verify_update_app({tar->success, tar->stderr}, tree, r, host.keys); !checked) {
    fs::remove_all(unpack, ec);
    return fail(checked.error());
  }
  fs::remove(file, ec);
  const double mib = static_cast<double>(r.bytes) / 1048576.0;
  core::debug_linef("update timing {}: {} downloaded and checked, {} MiB in {} s ({} MiB/s); unpacked and checked in {} s",
                    core::utc_stamp(core::unix_now_secs()), r.version, one_decimal(mib), one_decimal(fetched),
                    one_decimal(fetched > 0 ? mib / fetched : 0), one_decimal(seconds_since(checking)));
  {
    // Tree and phase change under one lock, so nobody who holds it sees "ready" without a staged
    // tree.
    UpdateShared& s = update_shared();
    std::lock_guard hold(s.lock);
    s.staged = Staged{r, tree};
    s.state.phase = "ready";
  }
  return emit_update_state(host);
}

// Done as well as it can be: without a data folder nothing is written, and a failed write doesn't
// stop the install.
void write_handoff(const UpdateHost& host, const std::string& to) {
  if (!host.data_dir) return;
  core::json::Json record = core::json::Json::object();
  record["from"] = host.version;
  record["to"] = to;
  record["at_ms"] = core::now_unix_ms();
  (void)core::write_file_atomic(*host.data_dir / "update-handoff.json", core::json::dump_compact(record));
}

// The new version starts once the old process is gone, in a session of its
// own; the version it replaced is removed then.
constexpr std::string_view kStarter =
    "i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; rm -rf -- \"$3\"; "
    "exec \"$2\"";

// The order lets a failure leave the old version in use: the new folder gets its place first, then
// `current` is switched, and the starter that deletes the old version comes last.
Result<Handover> install_body(const UpdateHost& host, const Staged& staged) {
  const auto start = std::chrono::steady_clock::now();
  const InstallPlace place = TAMLIX_TRY(installed_app_path(host.exe));
  const fs::path target = place.root / staged.release.version;
  std::error_code ec;
  // Clears what an earlier install of the same version left. The running version's folder is
  // spared; the rename onto it then fails, since a folder with files in it can't be replaced.
  if (target != place.version) fs::remove_all(target, ec);
  fs::rename(staged.tree, target, ec);
  if (ec) return fail(fmt::format("couldn't put the new version in place: {}", ec.message()));
  // One rename moves `current` from the old version to the new one.
  const fs::path link = place.root / fmt::format(".current-{}", ::getpid());
  fs::remove(link, ec);
  // The target is just the version's name, so the link is read from the folder it lies in. It is
  // made under a name with the process id and then renamed, so `current` isn't missing in between.
  fs::create_symlink(staged.release.version, link, ec);
  if (!ec) fs::rename(link, place.root / "current", ec);
  if (ec) {
    std::error_code ignored;
    // Takes back both new pieces; `current` still points to the old version.
    fs::remove(link, ignored);
    fs::remove_all(target, ignored);
    return fail(fmt::format("couldn't switch to the new version: {}", ec.message()));
  }
  std::error_code ignored;
  remove_unpack_folder(staged.tree);
  const fs::path command = host.command_dir / "tamlix";
  // Looks at the entry itself and not through it, so a link that leads nowhere counts as present
  // and is left alone.
  if (!fs::exists(fs::symlink_status(command, ignored))) {
    fs::create_directories(host.command_dir, ignored);
    fs::create_symlink(place.root / "current" / "bin" / "tamlix", command, ignored);
  }
  core::SessionChild starter;
  starter.program = "/bin/sh";
  // After the script, "sh" fills $0; $1 is the process to wait for, $2 the program to start and $3
  // the old version's folder. The wait is at most 300 × 0.1 seconds, about half a minute.
  starter.args = {"-c", std::string(kStarter), "sh", std::to_string(host.waits_for),
                  (place.root / "current" / "bin" / "tamlix").string(), place.version.string()};
  starter.folder = place.root;
  starter.environment = core::child_environment({});
  starter.input = starter.output = starter.errors = "/dev/null";
  auto pid = core::spawn_session_child(starter);
  // No undoing here: the switch is done, so opening Tamlix by hand starts the new version.
  if (!pid) return fail(fmt::format("the new version is in place, but couldn't start it ({}); open Tamlix again", pid.error()));
  core::debug_linef("update: {} installed, relaunching ({} s to put it in place)", staged.release.version,
                    one_decimal(seconds_since(start)));
  return Handover{*pid};
}

}  // namespace

// One check runs at a time. A second caller polls every 200 ms until the first is done and takes
// its result instead of asking the feed again, or after 75 seconds returns the state as it stands.
// That is longer than the 40 seconds a feed request may take.
UpdateState check_update_feed(const UpdateHost& host) {
  UpdateShared& s = update_shared();
  const auto deadline = std::chrono::steady_clock::now() + 75s;
  for (bool waited = false;;) {
    std::unique_lock hold(s.lock);
    if (s.state.phase != "checking") {
      if (waited) {
        hold.unlock();
        return update_state_now(host);
      }
      // Writing "checking" over a download or an install would hide it, and a second one could
      // then start.
      if (s.state.phase == "downloading" || s.state.phase == "installing") {
        hold.unlock();
        return update_state_now(host);
      }
      s.state.phase = "checking";
      break;
    }
    hold.unlock();
    if (std::chrono::steady_clock::now() >= deadline) return update_state_now(host);
    std::this_thread::sleep_for(200ms);
    waited = true;
  }

  // A function of its own so that an early return, also the one inside TAMLIX_TRY, ends up in
  // `offered`. Returning from the outer function would leave the phase at "checking" and keep
  // later checks out.
  const auto offered = [&]() -> Result<std::optional<Release>> {
    auto ran = core::run_command_bytes(update_curl({"--max-time", "30", "--max-filesize", "1048576", "--", host.feed_url}),
                                       "curl", 40);
    if (!ran) return fail(fmt::format("couldn't run curl: {}", ran.error()));
    if (!ran->success) {
      // curl's own words are for the log; the sheet says one plain sentence.
      core::debug_linef("update check: curl: {}", said(core::script_output_of(*ran).stderr, "no answer"));
      return fail(fmt::format("couldn't reach the update feed at {}; check again in a while",
                              core::url_host(host.feed_url)));
    }
    // The signature is checked over the raw answer before any field is read, and read_feed sees
    // just the payload that comes out.
    const std::string payload = TAMLIX_TRY(store::verify_signed_envelope(ran->out, "the update feed", host.keys));
    return read_feed(payload, host.feed_url, host.version);
  }();
  core::debug_linef("update check: feed {} channel {}", core::url_host(host.feed_url), build_channel());

  {
    std::lock_guard hold(s.lock);
    s.state.checked_at = std::max<std::int64_t>(0, core::unix_now_secs());
    // A failed check sets the error and nothing else: an offer or a staged tree from before stays
    // usable.
    if (!offered) {
      core::debug_linef("update check: {}", offered.error());
      s.state.error = offered.error();
    } else {
      if (*offered) core::debug_linef("update check: {} is out (this is {})", (*offered)->version, host.version);
      else core::debug_linef("update check: up to date ({})", host.version);
      s.state.error.reset();
      // The staged tree is kept only while the feed offers the very same release. With 1.4.0
      // staged and 1.5.0 now offered, the tree is removed and 1.5.0 has to be downloaded.
      if (s.staged && (!*offered || !(**offered == s.staged->release))) {
        remove_unpack_folder(s.staged->tree);
        s.staged.reset();
      }
      s.state.available = *offered;
    }
    // Puts back "ready" when a staged tree has outlived the check; the phase had been overwritten
    // with "checking".
    s.state.phase = s.staged ? "ready" : "idle";
  }
  return emit_update_state(host);
}

Result<UpdateState> download_update(const UpdateHost& host) {
  const UpdateState now = update_state_now(host);
  if (now.why_not) return fail(*now.why_not);
  Release release;
  {
    UpdateShared& s = update_shared();
    std::lock_guard hold(s.lock);
    // The tests and the change to "downloading" share one hold of the lock, so of two callers one
    // starts and the other is told that a fetch is running. The release is copied, so the download
    // doesn't depend on later changes to the state.
    if (!s.state.available) return fail("there's no update to download; check again");
    if (s.state.phase == "ready") return now;
    if (s.state.phase != "idle") return fail("an update is already being fetched");
    s.state.phase = "downloading";
    s.state.done_bytes = 0;
    s.state.error.reset();
    release = *s.state.available;
  }
  emit_update_state(host);
  // Gathers the failures of the whole download in one place, so that each of them brings the phase
  // back to idle and leaves its message in the state.
  auto done = [&]() -> Result<UpdateState> {
    if (!host.data_dir) return fail("could not find the data folder");
    return download_body(host, release, *host.data_dir);
  }();
  if (!done) {
    {
      UpdateShared& s = update_shared();
      std::lock_guard hold(s.lock);
      s.state.phase = "idle";
      s.state.error = done.error();
    }
    emit_update_state(host);
  }
  return done;
}

// The answer means "no early retry needed", not "downloaded": it is also true when there was
// nothing to do. False makes update_pass choose the shorter wait for a failure.
bool auto_download_update(const UpdateHost& host) {
  const UpdateState now = update_state_now(host);
  if (now.phase != "idle" || !now.available || !now.can_install) return true;
  core::debug_linef("update: downloading {} on its own", now.available->version);
  auto done = download_update(host);
  if (done) {
    core::debug_linef("update: {} downloaded and checked; ready to restart", now.available->version);
    if (done->available) emit_release_event(host, "tamlix://update-ready", *done->available);
    return true;
  }
  {
    UpdateShared& s = update_shared();
    std::lock_guard hold(s.lock);
    // The call may have been refused because another thread was already fetching or had just
    // finished; that is no failure to retry.
    if (s.state.phase == "ready" || s.state.phase == "downloading") return true;
  }
  core::debug_linef("update: the download of {} failed ({}); trying again in an hour", now.available->version, done.error());
  return false;
}

Result<Handover> install_update(const UpdateHost& host) {
  const UpdateState now = update_state_now(host);
  if (now.why_not) return fail(*now.why_not);
  Staged staged;
  UpdateShared& s = update_shared();
  {
    std::lock_guard hold(s.lock);
    if (!s.staged) return fail("download the update first");
    staged = *s.staged;
    // Set before the lock is let go, so a check or download that begins meanwhile sees the install
    // and stays away.
    s.state.phase = "installing";
  }
  write_handoff(host, staged.release.version);
  auto done = install_body(host, staged);
  if (!done) {
    std::lock_guard hold(s.lock);
    s.state.phase = "idle";
    // The tree may have been moved or deleted by now, so it can't be offered again; the owner has
    // to download once more.
    s.staged.reset();
    s.state.error = done.error();
    return done;
  }
  // The starter waits for the old process to end, so quitting is what lets the new version open.
  // The phase stays at "installing" until then.
  if (host.quit) host.quit();
  return done;
}

// Does one round and returns the wait before the next. With automatic checks off the feed isn't
// asked, but the loop goes on, so turning them on takes effect at the next round.
std::chrono::milliseconds update_pass(const UpdateHost& host, const LoopPauses& pauses) {
  if (host.data_dir && !auto_check_on(*host.data_dir)) return pauses.regular;
  const UpdateState checked = check_update_feed(host);
  // An offer from an earlier check still counts when this one failed, so its download can go
  // ahead; the error decides the pause just when there is no offer.
  if (!checked.available) return checked.error ? pauses.after_failure : pauses.regular;
  emit_release_event(host, "tamlix://update-available", *checked.available);
  const bool settled = auto_download_update(host);
  update_notice_text(host);
  return settled ? pauses.regular : pauses.after_failure;
}

void update_loop(const UpdateHost& host, const LoopPauses& pauses) {
  // Sleeps before the first round too, and ends when the sleep reports that the app is quitting.
  for (auto pause = pauses.first; core::sleep_unless_quitting(pause);) pause = update_pass(host, pauses);
}

UpdateState update_check_thread(const UpdateHost& host) {
  const UpdateState checked = check_update_feed(host);
  if (host.data_dir && !auto_check_on(*host.data_dir)) return checked;
  if (!checked.available || !checked.can_install || checked.phase != "idle") return checked;
  // The thread gets its own copy of the host, since it can outlive this call and the caller's
  // object.
  const auto started = core::start_detached("update-fetch", [host] {
    auto_download_update(host);
    update_notice_text(host);
  });
  if (!started) {
    core::debug_linef("update: the fetch didn't start ({})", started.error());
    return checked;
  }
  core::debug_linef("update: his check found {}; fetching it now", checked.available->version);
  // Waits up to 60 × 50 ms, 3 seconds, for the new thread to leave "idle", so that the returned
  // state already shows the download.
  for (int i = 0; i < 60; ++i) {
    {
      UpdateShared& s = update_shared();
      std::lock_guard hold(s.lock);
      if (s.state.phase != "idle") break;
    }
    std::this_thread::sleep_for(50ms);
  }
  return update_state_now(host);
}

// Notifies when a staged tree is ready, or when an update is out that can't be installed from
// here. One that can be installed but isn't staged yet gets no notice, since its download may
// still follow.
void update_notice_text(const UpdateHost& host) {
  if (!host.data_dir) return;
  bool staged = false;
  {
    UpdateShared& s = update_shared();
    std::lock_guard hold(s.lock);
    staged = s.staged.has_value();
  }
  const UpdateState now = update_state_now(host);
  if (!now.available) return;
  std::string kind, title, text;
  if (staged) {
    kind = "ready";
    title = fmt::format("Tamlix {} is ready", now.available->version);
    text = "Restart to update: the notice in the Tamlix window, or Settings → General → Updates.";
  } else if (!now.can_install) {
    kind = "out";
    title = fmt::format("Tamlix {} is out", now.available->version);
    text = fmt::format("You have {}. {}", now.current, now.why_not.value_or("Settings → General → Updates has it."));
  } else {
    return;
  }
  const fs::path record = *host.data_dir / "updates" / "notified";
  // Version and kind together, as in "1.4.0:ready": the same version may bring one notice for
  // "out" and later one for "ready", but a mark equal to the last one stays silent.
  const std::string mark = fmt::format("{}:{}", now.available->version, kind);
  if (auto was = core::read_regular_file(record); was && *was && core::trim_text(**was) == mark) return;
  std::error_code ignored;
  fs::create_directories(record.parent_path(), ignored);
  (void)core::write_file_atomic(record, mark);
  core::debug_linef("update: system notification \"{}\"", title);
  // The mark was written first. If that write failed the notice still goes out, and it may come
  // again at the next round.
  if (host.notify) host.notify(title, text);
}

}  // namespace tamlix::account
