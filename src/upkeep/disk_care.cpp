/*
 * Builds the storage report and carries out removals chosen from it. storage_scan gathers the
 * folders to look at, and storage_report turns build output and download caches into measured
 * rows, sorts them and keeps a copy as the last scan. free_storage looks ids up in that copy, so a
 * scan has to come first and an id it doesn't hold removes nothing. A mutex guards the copy, but
 * is not held while folders are measured or removed.
 */
#include "upkeep/disk_care.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/hq_folders.hpp"
#include "core/paths.hpp"
#include "core/sys.hpp"
#include "upkeep/file_sweep.hpp"

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSmallest = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::uint64_t kDay = 86400;

// Where a download cache lives: below the home folder, or below the
// desktop's cache or data folder (XDG_CACHE_HOME, XDG_DATA_HOME when absolute).
enum class Base { home, cache, data };
struct Cache {
  Base base;
  std::string_view place;
  std::string_view what;
  bool safe;
};
// The last column feeds both the safe flag and the tick, so a cache marked false is listed but
// starts unticked. Unlike build output, a cache is ticked however recently it was used.
constexpr Cache kCaches[] = {
    {Base::home, ".npm/_cacache", "npm's download cache", true},
    {Base::cache, "pip", "pip's download cache", true},
    {Base::cache, "uv", "uv's download cache", true},
    {Base::cache, "yarn", "Yarn's download cache", true},
    {Base::data, "pnpm/store", "pnpm's package store", false},
    {Base::cache, "ms-playwright", "Playwright's test browsers", false},
    {Base::cache, "Homebrew", "Homebrew's download cache", true},
    {Base::home, ".cargo/registry/cache", "Cargo's downloaded crates", true},
    {Base::home, ".cargo/registry/src", "Cargo's unpacked crates", true},
    {Base::home, ".gradle/caches", "Gradle's download cache", false},
};

fs::path base_folder(Base base, const fs::path& home) {
  const char* name = base == Base::cache ? "XDG_CACHE_HOME" : "XDG_DATA_HOME";
  // A relative value is ignored and the default below the home folder applies. With
  // XDG_CACHE_HOME=/big/cache pip's cache is looked for in /big/cache/pip; with it unset or set to
  // "cache", in ~/.cache/pip.
  if (base != Base::home)
    if (const char* set = std::getenv(name); set != nullptr && fs::path(set).is_absolute()) return set;
  if (base == Base::cache) return home / ".cache";
  if (base == Base::data) return home / ".local" / "share";
  return home;
}

struct KindText {
  std::string_view why;
  bool safe;
};
// Indexed by the number of the FolderKind, so the order must match the enum from RustTarget (0) to
// GradleCache (8). The two download cache kinds have no entry here and must not be used as an
// index; their rows get their text from cache_item's caller.
constexpr KindText kKindTexts[] = {
    {"Rust build output; the next build makes it again", true},
    {"installed packages; npm install brings them back", true},
    {"a web tool's build cache; made again on the next run", true},
    {"a built copy of the project; building it again makes it", false},
    {"Unity's import cache; Unity rebuilds it when the project opens", true},
    {"Unreal's build and shader cache; the editor rebuilds it", true},
    {"Godot's import cache; Godot rebuilds it when the project opens", true},
    {"a Python environment; reinstalling the project's packages makes it again", false},
    {"Gradle's project cache; the next build makes it again", true},
};

std::mutex& scan_lock() {
  static std::mutex lock;
  return lock;
}
// Touch this only with scan_lock held: scans and removals run on pool threads and can overlap.
std::vector<StorageItem>& last_scan() {
  static std::vector<StorageItem> items;
  return items;
}

std::uint64_t sip_round_rotl(std::uint64_t x, int b) { return std::rotl(x, b); }

// One round, updating the four state words in place. Every row id depends on these exact steps and
// rotation counts.
void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = sip_round_rotl(v1, 13);
  v1 ^= v0;
  v0 = sip_round_rotl(v0, 32);
  v2 += v3;
  v3 = sip_round_rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = sip_round_rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = sip_round_rotl(v1, 17);
  v1 ^= v2;
  v2 = sip_round_rotl(v2, 32);
}

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Reads eight bytes as a little-endian number whatever the machine's byte order. The cast to
    // unsigned char keeps a byte of 0x80 or more from being sign-extended over the others.
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The last word holds the length in its top byte and the 0 to 7 leftover bytes below it. For a
  // path of 10 bytes, whole is 8, bytes 8 and 9 go in at shifts 0 and 8, and the value 10 sits at
  // shift 56.
  std::uint64_t b = static_cast<std::uint64_t>(bytes.size()) << 56;
  for (std::size_t k = 0; whole + k < bytes.size(); ++k)
    b |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[whole + k])) << (8 * k);
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

bool real_folder(const fs::path& p) {
  auto st = core::sys::stat(p, false);
  return st && S_ISDIR(st->st_mode);
}

std::string cache_why(std::string_view what) {
  // Chosen by a word in the display text, so renaming that entry in kCaches also changes the
  // reason shown.
  if (what.find("Playwright") != std::string_view::npos)
    return "browsers downloaded for tests; `npx playwright install` fetches them again";
  return "downloaded packages, kept to save a download; fetched again when needed";
}

StorageItem cache_item(const fs::path& folder, std::string group, std::string what, std::string why, bool safe,
                       FolderKind kind, std::int64_t now) {
  StorageItem item;
  item.id = storage_item_id(folder);
  item.group = std::move(group);
  item.what = std::move(what);
  item.why = std::move(why);
  item.path = folder.string();
  item.bytes = path_size(folder);
  const struct timespec changed = newest_change(folder);
  // A change time at or after now counts as 0 days; without that test the negative difference
  // would wrap to a huge unsigned number. A change 200,000 seconds ago gives 2, as part days are
  // dropped.
  item.idle_days = changed.tv_sec >= now ? 0 : static_cast<std::uint64_t>(now - changed.tv_sec) / kDay;
  item.safe = safe;
  item.ticked = safe;
  item.kind = kind;
  return item;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::optional<DiskSpace> disk_free(const fs::path& path) {
  struct statvfs vfs{};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  // Widened before multiplying so the product is worked out in 64 bits.
  return DiskSpace{static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize,
                   static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize};
}

// On a 500 GiB disk low starts under 25 GiB and early under 40 GiB. On a 100 GiB disk the
// percentages give only 5 and 8 GiB, so the fixed 10 and 20 GiB apply.
bool disk_low(const DiskSpace& d) { return d.total > 0 && d.free < std::max(d.total / 20, 10 * kGiB); }
bool disk_early(const DiskSpace& d) { return d.total > 0 && d.free < std::max(8 * (d.total / 100), 20 * kGiB); }

std::string storage_item_id(const fs::path& path) { return fmt::format("{:016x}", siphash13(path.native())); }

void add_scan_root(const fs::path& canonical_home, std::vector<fs::path>& roots, const fs::path& candidate) {
  std::error_code ec;
  // Resolving links and dots first lets the component comparisons below work on real locations. A
  // candidate that doesn't exist fails here and is skipped.
  const fs::path c = fs::canonical(candidate, ec);
  if (ec || c == c.root_path() || !c.has_parent_path()) return;
  if (c == canonical_home || core::is_strictly_within(canonical_home, c)) return;
  for (const auto& root : roots)
    if (c == root || core::is_strictly_within(c, root)) return;
  // Keeps the roots free of nesting, so no folder is walked or counted twice. With /home/a/hq/x
  // already in the list, adding /home/a/hq drops x and keeps the wider root.
  std::erase_if(roots, [&](const fs::path& root) { return core::is_strictly_within(root, c); });
  roots.push_back(c);
}

StorageReport storage_report(const fs::path& hq, const fs::path& home, const std::vector<fs::path>& project_folders,
                             const std::vector<fs::path>& own_caches, const std::optional<fs::path>& data_dir) {
  const std::int64_t now = unix_now();
  std::error_code ec;
  fs::path canonical_home = fs::canonical(home, ec);
  if (ec) canonical_home = home;
  std::vector<fs::path> roots;
  add_scan_root(canonical_home, roots, hq);
  // Project folders outside the home folder are not walked. Both spellings of home are tried,
  // since a project's path may be written through a link or already resolved.
  for (const auto& folder : project_folders)
    if (core::is_strictly_within(folder, home) || core::is_strictly_within(folder, canonical_home))
      add_scan_root(canonical_home, roots, folder);
  add_scan_root(canonical_home, roots, worktree_root(home));

  StorageReport report;
  const RebuildableFound found = find_rebuildable_folders(roots, now);
  report.partial = found.partial;
  std::vector<StorageItem> items;
  for (const auto& f : found.folders) {
    const KindText& text = kKindTexts[static_cast<std::size_t>(f.kind)];
    StorageItem item;
    item.id = storage_item_id(f.path);
    item.group = "build";
    item.what = fmt::format("{} in {}", core::lossy_utf8(f.path.filename().string()), f.project);
    item.why = std::string(text.why);
    item.path = f.path.string();
    item.bytes = path_size(f.path);
    item.idle_days = f.idle_days;
    item.safe = text.safe;
    // Build output needs both: a kind that comes back by itself, and a week without changes. A
    // folder idle for 6 days is listed but left unticked.
    item.ticked = rebuilds_by_itself(f.kind) && f.idle_days >= 7;
    item.kind = f.kind;
    items.push_back(std::move(item));
  }
  for (const auto& cache : kCaches) {
    const fs::path folder = base_folder(cache.base, home) / std::string(cache.place);
    if (!real_folder(folder)) continue;
    items.push_back(cache_item(folder, "cache", std::string(cache.what), cache_why(cache.what), cache.safe,
                               FolderKind::DownloadCache, now));
  }
  for (const auto& folder : own_caches) {
    if (!real_folder(folder)) continue;
    items.push_back(cache_item(folder, "tamlix", "Tamlix's Python download cache",
                               "Tamlix's own download cache from setting up Python", true, FolderKind::OwnDownloadCache,
                               now));
  }
  // Done before the sum and the saved copy, so a row under 1 MiB is neither counted in can_free
  // nor removable by its id.
  std::erase_if(items, [](const StorageItem& i) { return i.bytes < kSmallest; });
  // Largest first; rows of equal size keep the order they were added in: build output, shared
  // caches, then Tamlix's own.
  std::stable_sort(items.begin(), items.end(), [](const StorageItem& a, const StorageItem& b) { return a.bytes > b.bytes; });

  const auto disk = disk_free(hq) ? disk_free(hq) : disk_free(home);
  if (disk) {
    report.free = disk->free;
    report.total = disk->total;
    report.low = disk_low(*disk);
    report.early = disk_early(*disk);
  }
  for (const auto& item : items)
    if (item.ticked) report.can_free += item.bytes;
  if (data_dir) report.app_bytes = path_size(*data_dir);
  {
    // Saved before the report is returned, so the ids the page receives can already be looked up.
    std::lock_guard lock(scan_lock());
    last_scan() = items;
  }
  report.items = std::move(items);
  return report;
}

FreeAnswer free_storage(const std::vector<std::string>& ids) {
  // A set, so an id sent twice still picks its row once.
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::vector<StorageItem> chosen;
  {
    // The rows are copied out and the lock released, because measuring and deleting can be slow
    // and a scan finishing meanwhile must be able to store its result.
    std::lock_guard lock(scan_lock());
    for (const auto& item : last_scan())
      if (wanted.contains(item.id)) chosen.push_back(item);
  }
  FreeAnswer answer;
  for (const auto& item : chosen) {
    const fs::path path = item.path;
    // The disk may have changed since the scan, so each row is tested again right before its
    // removal. One that no longer qualifies is reported as left and nothing in it is touched.
    if (!still_rebuildable(path, item.kind)) {
      answer.left.push_back(item.what);
      continue;
    }
    const std::uint64_t before = path_size(path);
    if (core::force_remove_folder(path)) {
      ++answer.removed;
      answer.freed += before;
    } else {
      // A failed removal may still have deleted part of the folder. If 500 MB shrank to 120 MB,
      // 380 MB counts as freed; a folder that grew meanwhile adds 0 instead of wrapping below
      // zero.
      const std::uint64_t after = path_size(path);
      answer.freed += before > after ? before - after : 0;
      answer.left.push_back(item.what);
    }
  }
  {
    std::lock_guard lock(scan_lock());
    // Rows that were left are dropped too, so trying them again takes a new scan.
    std::erase_if(last_scan(), [&](const StorageItem& i) { return wanted.contains(i.id); });
  }
  core::debug_linef("disk care: Free up space removed {} folder(s), {} MB; {} left", answer.removed,
                    answer.freed / (1024 * 1024), answer.left.size());
  return answer;
}

Result<StorageReport> storage_scan(const ProjectFolders& project_folders) {
  const fs::path data = TAMLIX_TRY(core::app_config_dir());
  const fs::path home = TAMLIX_TRY(core::owner_home_dir());
  const fs::path hq = TAMLIX_TRY(core::hq_root_for(std::nullopt));
  std::vector<fs::path> projects;
  // Calling an empty std::function would throw; without one the report covers HQ, the worktrees
  // and the caches.
  if (project_folders) projects = project_folders(hq);
  return storage_report(hq, home, projects, core::python_cache_dirs(), data);
}

}  // namespace tamlix::upkeep
