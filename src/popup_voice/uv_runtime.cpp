/*
 * Finds a uv program to run and, where there is none, puts the pinned release into the given
 * folder. ensure_uv_runtime searches first through find_uv; when that comes back empty, fetch_uv
 * makes a temporary folder and has fetch_into download, check, unpack and move the program into
 * place. fetch_lock covers the whole fetch, and the check for an existing program is repeated
 * under it. The flag in a UvRuntime tells the folder's own uv from one found elsewhere.
 */
#include "popup_voice/uv_runtime.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <system_error>

#include <glib.h>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/brain_path.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "popup_voice/sidecar.hpp"

namespace tamlix::popup_voice {

namespace fs = std::filesystem;

namespace {

struct PinnedAsset {
  std::string_view machine;
  std::string_view sha256;
};
// The SHA-256 of each Linux archive of the pinned version, as uv's release lists them.
constexpr std::array<PinnedAsset, 2> kPinned = {{
    {"x86_64", "b03e572f010bea94a4a52d42671ba72981e12894f71576181a1d26ff68546da7"},
    {"aarch64", "21a7dd1a03ea17ac0366887455dab15d215b31dba0870dcd65d3714e22f46c81"},
}};

constexpr std::string_view kReleases = "https://github.com/astral-sh/uv/releases/download";

// Where the releases are: GitHub's, or an https address TAMLIX_UV_RELEASES
// names (the tests' loopback servers). The checksums stay the pinned ones.
std::string releases_address() {
  // Trailing slashes go, because pinned_uv_release adds its own. An address that is unset, not
  // UTF-8, not https or without a host falls back to GitHub's.
  const char* given = std::getenv("TAMLIX_UV_RELEASES");
  if (given == nullptr || !g_utf8_validate(given, -1, nullptr)) return std::string(kReleases);
  std::string url(given);
  while (url.ends_with('/')) url.pop_back();
  return url.starts_with("https://") && !core::url_host(url).empty() ? url : std::string(kReleases);
}

// Two threads of one process would share the temporary folder: one fetch at a time.
std::mutex fetch_lock;

std::string machine_name() {
  struct utsname u {};
  // A failed uname gives an empty name, which matches no pinned machine and so counts as having no
  // build.
  return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
}

std::string trimmed_text(const std::string& bytes) { return std::string(core::trim_text(core::lossy_utf8(bytes))); }

// A regular file, not a link to one: what the archive holds is moved as it is.
bool plain_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, where status would follow it; a missing path also
  // gives false.
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

Result<fs::path> fetch_into(const fs::path& folder, const fs::path& temp, const UvRelease& release) {
  const fs::path archive = temp / release.asset;
  // Redirects may go five deep and have to stay on https. With --fail an HTTP error makes curl
  // fail instead of saving the error page as the archive. Curl's own 300 s limit runs out before
  // the 330 s given to the process, leaving curl to report it.
  core::Command curl = core::curl_command({"--silent", "--show-error", "--fail", "--location", "--max-redirs", "5",
                                           "--proto", "=https", "--proto-redir", "=https", "--max-time", "300",
                                           "--output", archive.string(), release.url});
  auto fetched = core::run_command_for(curl, "curl", std::chrono::seconds(330));
  if (!fetched) return fail(fmt::format("could not run curl to fetch uv: {}", fetched.error().reason));
  if (!fetched->success)
    return fail(fmt::format("could not download uv ({}): check the internet connection and try again",
                            trimmed_text(fetched->err)));
  const std::string digest = TAMLIX_TRY(core::sha256_file_hex(archive));
  // Compared before tar reads the archive; a mismatch ends here and fetch_uv removes the download.
  if (digest != release.sha256)
    return fail(fmt::format("the uv download did not match its checksum ({}); not used", digest));

  core::Command tar;
  tar.program = "/usr/bin/tar";
  tar.args = {"-xf", archive.string(), "-C", temp.string()};
  auto unpacked = core::run_command_for(tar, "tar", std::chrono::seconds(120));
  if (!unpacked) return fail(fmt::format("could not unpack uv: {}", unpacked.error().reason));
  if (!unpacked->success) return fail(fmt::format("could not unpack uv: {}", trimmed_text(unpacked->err)));

  std::string unpacked_folder = release.asset;
  if (unpacked_folder.ends_with(".tar.gz")) unpacked_folder.resize(unpacked_folder.size() - 7);
  // The archive may hold uv in a folder named like itself, uv-x86_64-unknown-linux-gnu for the
  // x86_64 one, or at its top.
  for (const fs::path& found : {temp / unpacked_folder / "uv", temp / "uv"}) {
    if (!plain_file(found)) continue;
    const fs::path own = uv_binary(folder);
    std::error_code ec;
    fs::create_directories(own.parent_path(), ec);
    if (ec) return fail(ec.message());
    // Made executable before the rename, so a fetched program doesn't appear under its final name
    // without the right to run.
    fs::permissions(found, fs::perms(0755), ec);
    if (ec) return fail(ec.message());
    fs::rename(found, own, ec);
    if (ec) return fail(fmt::format("could not put uv in place: {}", ec.message()));
    return own;
  }
  return fail("the uv download had no uv in it");
}

Result<UvRuntime> fetch_uv(const fs::path& folder, const UvRelease& release) {
  std::lock_guard hold(fetch_lock);
  // Another thread may have put it in place while this one waited.
  if (const fs::path own = uv_binary(folder); is_executable_file(own)) return UvRuntime{own, true};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("could not make {}: {}", core::path_text(folder), ec.message()));
  // Named by process id, so two processes don't unpack into the same folder; a leftover with the
  // same id is removed first. A rename can't cross filesystems, so this lies inside `folder` and
  // not in the system's temporary one.
  const fs::path temp = folder / fmt::format(".uv-{}", ::getpid());
  fs::remove_all(temp, ec);
  fs::create_directories(temp, ec);
  if (ec) return fail(ec.message());
  auto placed = fetch_into(folder, temp, release);
  // A broken fetch leaves nothing behind; a good one only the program.
  fs::remove_all(temp, ec);
  if (!placed) return fail(placed.error());
  core::debug_linef("fetched uv {} to {}", UV_VERSION, core::path_text(*placed));
  return UvRuntime{*placed, true};
}

}  // namespace

std::optional<UvRelease> pinned_uv_release(std::string_view machine) {
  for (const PinnedAsset& a : kPinned) {
    if (a.machine != machine) continue;
    const std::string asset = fmt::format("uv-{}-unknown-linux-gnu.tar.gz", a.machine);
    return UvRelease{fmt::format("{}/{}/{}", releases_address(), UV_VERSION, asset), asset, std::string(a.sha256)};
  }
  return std::nullopt;
}

std::optional<UvRelease> pinned_uv_release() { return pinned_uv_release(machine_name()); }

std::optional<UvRuntime> find_uv(const fs::path& folder, const fs::path& home) {
  // The folder's own uv wins over one installed elsewhere, so a program fetched once keeps being
  // used.
  if (const fs::path own = uv_binary(folder); is_executable_file(own)) return UvRuntime{own, true};
  for (const fs::path& dir : uv_search_paths(home))
    if (is_executable_file(dir / "uv")) return UvRuntime{dir / "uv", false};
  // Then wherever else the brains' children would find one.
  if (auto found = core::which_in("uv", core::brain_child_path(home), home, is_executable_file))
    return UvRuntime{*found, false};
  return std::nullopt;
}

Result<UvRuntime> ensure_uv_runtime(const fs::path& folder, const fs::path& home) {
  return ensure_uv_runtime(folder, home, pinned_uv_release());
}

Result<UvRuntime> ensure_uv_runtime(const fs::path& folder, const fs::path& home,
                                    const std::optional<UvRelease>& release) {
  // Searched before the release is looked at, so a machine without a pinned build still works with
  // a uv installed by other means.
  if (auto found = find_uv(folder, home)) return *found;
  if (!release)
    return fail(fmt::format("uv has no build for this computer ({}): install uv with your package manager and try again",
                            machine_name()));
  return fetch_uv(folder, *release);
}

}  // namespace tamlix::popup_voice
