/*
 * Looks into app folders on disk: reads a manifest under strict limits, reduces a folder tree to
 * one hash, and searches below a root for folders that are apps. The hash is built from paths,
 * sizes and modification times, not from file contents, so an edit that keeps both size and time
 * goes unnoticed. The search decides through is_listable_app_folder, which in turn needs
 * read_local_manifest to accept the folder. Names are sorted before use, so results don't hang on
 * the order the file system lists them in.
 */
#include "packages/local_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "packages/local_apps.hpp"
#include "packages/vapp_manifest.hpp"

namespace tamlix::packages {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kManifestLimit = 262'144;
constexpr std::size_t kFingerprintFiles = 20'000;
constexpr std::size_t kWalkFolders = 20'000;
constexpr int kWalkDepth = 5;

// The names of a folder, sorted byte by byte; none when it cannot be listed.
std::vector<std::string> sorted_names(const fs::path& dir) {
  std::vector<std::string> names = core::sys::list_dir(dir).value_or(std::vector<std::string>());
  std::sort(names.begin(), names.end());
  return names;
}

bool is_regular_following(const fs::path& p) {
  auto st = core::sys::stat(p, true);
  return st && S_ISREG(st->st_mode);
}

bool skipped_dependency_folder(std::string_view name) {
  static constexpr std::string_view kSkip[] = {"node_modules", "target", "dist",   "build", "out",
                                               "library",      "__pycache__", "vendor", "pods",  "deriveddata"};
  return core::among(kSkip, core::ascii_lower(name));
}

// These names are also in the skip list above; the scan still tests such a folder itself as an
// app, but doesn't look further down.
bool output_folder(std::string_view name) { return core::one_of(core::ascii_lower(name), {"dist", "build", "out"}); }

// One object serves the whole recursion: `files` counts across folders, and once `full` is set
// every level returns, so files past the first 20,000 don't affect the hash.
struct Fingerprint {
  core::Sha256 hash;
  std::size_t files = 0;
  bool full = false;

  void visit(const fs::path& dir, const std::string& rel) {
    for (const std::string& name : sorted_names(dir)) {
      if (files > kFingerprintFiles - 1) full = true;
      if (full) return;
      if (name.starts_with('.')) continue;
      const std::string shown = core::lossy_utf8(name);
      const std::string path = rel.empty() ? shown : fmt::format("{}/{}", rel, shown);
      auto looked = core::sys::stat(dir / name, false);
      if (!looked) continue;
      const struct stat& st = *looked;
      // Links are not followed, so they can't make a loop; a link is hashed by its own size and
      // time. Folders add nothing themselves, so an empty one leaves the hash unchanged.
      if (S_ISDIR(st.st_mode)) {
        if (!(rel.empty() && name == "signature")) visit(dir / name, path);
        continue;
      }
      // Left out at the top level alone, like the signature folder: writing a .vapp there keeps
      // the hash, while docs/x.vapp counts.
      if (rel.empty() && (name == "mimetype" || name.ends_with(".vapp"))) continue;
      const std::int64_t ns = st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
      // The NUL bytes keep the fields apart: without them size 1 with time 23 would hash like size
      // 12 with time 3.
      hash.update(fmt::format("{}{}{}{}{}\n", path, '\0', st.st_size, '\0', ns));
      ++files;
    }
  }
};

}  // namespace

Result<core::json::Json> read_local_manifest(const fs::path& folder) {
  const fs::path file = folder / "manifest.json";
  auto st = core::sys::stat(file, false);
  if (!st) return fail("it has no manifest.json");
  if (!S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > kManifestLimit)
    return fail("its manifest.json isn't a plain file");
  auto fd = core::sys::open(file, {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK});
  if (!fd) return fail(std::string(core::sys::system_reason(fd.error())));
  // One byte more than the limit is asked for, so a file that grew after the stat shows up as too
  // large instead of being cut off.
  auto bytes = core::sys::read_all(*fd, kManifestLimit + 1, file);
  if (!bytes) return fail(std::string(core::sys::system_reason(bytes.error())));
  if (bytes->size() > kManifestLimit) return fail("its manifest.json isn't a plain file");
  auto parsed = core::json::parse_text(*bytes);
  if (!parsed) return fail(fmt::format("its manifest.json doesn't read: {}", parsed.error()));
  if (json_str(*parsed, "format") != "tamlix.app/1")
    return fail("its manifest.json isn't a Tamlix app's (format tamlix.app/1)");
  const std::string_view id = json_str(*parsed, "id").value_or("");
  if (!core::is_valid_app_id(id))
    return fail(fmt::format("its id {} isn't one Tamlix takes (lowercase letters, digits and dashes)",
                            core::json::json_quoted(id)));
  return std::move(*parsed);
}

std::string folder_fingerprint(const fs::path& folder) {
  Fingerprint f;
  f.visit(folder, "");
  return core::to_hex(f.hash.finish());
}

// The first test accepts a linked manifest.json, but read_local_manifest doesn't, so such a folder
// isn't listable.
bool is_listable_app_folder(const fs::path& folder) {
  if (!is_regular_following(folder / "manifest.json")) return false;
  auto manifest = read_local_manifest(folder);
  return manifest && json_str(json_member(*manifest, "publisher"), "id") != "tamlix";
}

std::vector<fs::path> scan_app_folder_skips(const fs::path& root) {
  std::vector<fs::path> found;
  std::vector<std::pair<fs::path, int>> stack{{root, 0}};
  std::size_t taken = 0;
  while (!stack.empty() && taken < kWalkFolders) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    ++taken;
    if (depth >= 1) {
      // A folder with a manifest ends the descent whether or not it is listable, so apps nested in
      // an app aren't found. The root, at depth 0, isn't tested.
      if (is_regular_following(dir / "manifest.json")) {
        if (is_listable_app_folder(dir)) found.push_back(dir);
        continue;
      }
      // Depth 5 is still tested for a manifest but not opened: root/a/b/c/d/e can be found,
      // root/a/b/c/d/e/f can't.
      if (depth >= kWalkDepth) continue;
    }
    std::vector<std::string> children;
    for (const std::string& name : sorted_names(dir)) {
      if (name.starts_with('.') || (depth == 0 && name == "Log")) continue;
      if (auto st = core::sys::stat(dir / name, false); !st || !S_ISDIR(st->st_mode)) continue;
      if (skipped_dependency_folder(name)) {
        if (output_folder(name) && is_listable_app_folder(dir / name)) found.push_back(dir / name);
        continue;
      }
      children.push_back(name);
    }
    // Pushed last first, so that they come off the stack in name order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(dir / *it, depth + 1);
  }
  // Output folders are added while their parent is being read, ahead of siblings still on the
  // stack, so the list needs sorting.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tamlix::packages
