/*
 * Decides whether the running copy may be replaced and whether an unpacked update may take its
 * place. The executable's path becomes an install place, and that result, good or failed, goes
 * into the location check, which answers with a reason or nothing. The tree check stands apart: it
 * proves the file list's signature first, then compares the files on disk with the list, and last
 * looks inside the executable. No state is kept between calls.
 */
#include "account/update_place.hpp"

#include <unistd.h>

#include <map>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::account {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBuildFolder =
    "this copy of Tamlix isn't an installed app (it runs from a build folder), so it can't update itself";

// Four octal digits, set-id and sticky bits included, since the result is compared as text with
// the signed list: rwxr-xr-x gives 0755.
std::string mode_text(fs::perms p) { return fmt::format("{:04o}", static_cast<unsigned>(p) & 07777); }

}  // namespace

Result<InstallPlace> installed_app_path(const fs::path& exe) {
  if (exe.empty()) return fail("could not tell where this copy of Tamlix runs from");
  const fs::path bin = exe.parent_path();
  const fs::path version = bin.parent_path();
  const fs::path root = version.parent_path();
  // The parent of / is / itself, so a path with too few levels shows up as two equal ones:
  // /bin/tamlix gives / for both version and root.
  if (bin.empty() || version.empty() || root.empty() || bin == version || version == root)
    return fail("no install folder");
  // A copy a package manager put in the system's folders updates with the system.
  for (std::string_view system : {"/usr/", "/opt/", "/snap/", "/nix/"})
    if (exe.string().starts_with(system))
      return fail("this copy of Tamlix came with your system's packages, so it updates with them, not by itself");
  if (exe.filename() != "tamlix" || bin.filename() != "bin") return fail(std::string(kBuildFolder));
  std::error_code ec;
  const fs::path current = fs::read_symlink(root / "current", ec);
  // Only the last name of the link's target is compared, so a relative target and a full path both
  // work. A `current` that is missing or isn't a link sets ec and is refused too.
  if (ec || current.filename() != version.filename()) return fail(std::string(kBuildFolder));
  return InstallPlace{root, version};
}

std::optional<std::string> install_location_check(const Result<InstallPlace>& place) {
  if (!place) return place.error();
  if (std::getenv("APPIMAGE") || place->version.string().starts_with("/tmp/.mount_"))
    return "Tamlix is running from an AppImage, which updates as a whole file. Download the new one in its place.";
  // Creating a folder asks the file system itself; permission bits wouldn't reveal a read-only
  // mount. The process id keeps two running copies from using the same name.
  const fs::path probe = place->root / fmt::format(".tamlix-write-check-{}", ::getpid());
  std::error_code ec;
  if (!fs::create_directory(probe, ec) || ec)
    return fmt::format("Tamlix can't write to {}, so it can't replace itself there. Download the new version and "
                       "install it there yourself.",
                       place->root.string());
  fs::remove(probe, ec);
  return std::nullopt;
}

bool version_names_folder(std::string_view version) {
  if (version.empty() || version == "." || version == "..") return false;
  for (char c : version)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-'))
      return false;
  return true;
}

Result<void> verify_update_app(const UnpackRun& unpack, const fs::path& tree, const Release& release,
                               const std::vector<store::TrustedKey>& keys) {
  if (!unpack.ok) return fail(fmt::format("couldn't unpack the update: {}", core::trim_text(unpack.errors)));
  auto list_bytes = core::read_regular_file(tree / kSignedFiles);
  if (!list_bytes || !*list_bytes) return fail("the update has no signed file list. Nothing was installed.");
  const std::string payload = TAMLIX_TRY(store::verify_signed_envelope(**list_bytes, "the update's file list", keys));
  auto list = core::json::parse_text(payload);
  // Every member is read as the text it must be: a list signed with a wrong
  // type is refused, never an exception on the update's thread.
  auto text_of = [](const core::json::Json& o, const char* key) -> std::optional<std::string> {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (!list || !list->is_object() || text_of(*list, "format") != "tamlix.files/1")
    return fail("the update's file list must be tamlix.files/1");
  // A missing or non-text member is nullopt, which equals no string, so it is refused here as
  // well. A properly signed list of another version also stops here.
  if (text_of(*list, "version") != release.version)
    return fail("the update's version isn't the one the feed signed. Nothing was installed.");
  if (text_of(*list, "channel") != build_channel())
    return fail(fmt::format("the update isn't {}. Nothing was installed.", update_channel_name(build_channel())));

  std::map<std::string, std::pair<std::string, std::string>> wanted;  // path → digest, mode
  const auto files = list->find("files");
  if (files == list->end() || !files->is_array()) return fail("the update's file list has no files. Nothing was installed.");
  for (const core::json::Json& f : *files) {
    const auto path = f.is_object() ? text_of(f, "path") : std::nullopt;
    const auto digest = f.is_object() ? text_of(f, "sha256") : std::nullopt;
    const auto mode = f.is_object() ? text_of(f, "mode") : std::nullopt;
    // emplace reports false for a path already in the map, so a list naming one file twice is
    // refused instead of one entry silently winning.
    if (!path || path->empty() || !digest || !mode || !wanted.emplace(*path, std::pair(*digest, *mode)).second)
      return fail("the update's file list has a file it doesn't describe. Nothing was installed.");
  }
  auto mismatch = [](const std::string& what) {
    return fail(fmt::format("the update's files don't match its signed list ({}). Nothing was installed.", what));
  };
  std::error_code ec;
  // Counts the files matched to an entry. The walk meets each path once, so with three listed and
  // two on disk it ends at 2 and the size test below refuses.
  std::size_t seen = 0;
  for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // This looks at a link itself, not its target, so a symbolic link is neither a directory nor a
    // regular file and the tree is refused.
    const fs::file_status st = it->symlink_status(ec);
    const std::string rel = fs::relative(it->path(), tree, ec).string();
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st)) return mismatch(rel);
    // The list can't hold its own digest, so it stays out of both the comparison and the count.
    if (rel == kSignedFiles) continue;
    const auto want = wanted.find(rel);
    if (want == wanted.end()) return mismatch(rel);
    const auto digest = core::sha256_file_hex(it->path());
    if (!digest || *digest != want->second.first || mode_text(st.permissions()) != want->second.second) return mismatch(rel);
    ++seen;
  }
  // A walk that fails ends the loop early; tested after the count, it would be reported as a
  // missing file.
  if (ec) return fail(fmt::format("couldn't read the update's app: {}", ec.message()));
  if (seen != wanted.size()) return mismatch("a listed file is missing");

  core::ReadLimits whole;
  whole.max_bytes = std::size_t{1} << 31;
  auto exe = core::read_regular_file(tree / "bin" / "tamlix", whole);
  if (!exe) return fail(fmt::format("couldn't read the update's app: {}", exe.error()));
  if (!*exe) return fail("couldn't read the update's app: bin/tamlix isn't there");
  // The closing semicolon makes the channel match whole: a search for enterprise doesn't accept a
  // marker for enterprise-x.
  if ((*exe)->find(fmt::format("tamlix-update-channel={};", build_channel())) == std::string::npos)
    return fail(fmt::format("the update isn't {}. Nothing was installed.", update_channel_name(build_channel())));
  return {};
}

}  // namespace tamlix::account
