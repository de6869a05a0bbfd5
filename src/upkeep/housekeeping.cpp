/*
 * Runs one trimming pass over the data folder, the support folder's cloudflared copies and the
 * folder of installed versions. housekeeping calls one trim step per area; each lists its folder,
 * picks entries by age, count or total size, and returns the bytes it freed. The steps share no
 * state, and a folder that can't be listed simply yields nothing. The sums land in
 * HousekeepingFreed, which housekeeping_line turns into a debug line.
 */
#include "upkeep/housekeeping.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "upkeep/file_sweep.hpp"

namespace tamlix::upkeep {

namespace fs = std::filesystem;

namespace {

// Ages here are in seconds. kRecentStreams (256 MiB) and kCardPictures (64 MiB) are byte totals,
// and kBugCopies is a number of files.
constexpr std::int64_t kPackageKept = 86'400;
constexpr std::int64_t kRunRecordKept = 15'552'001;  // 180 days and a second
constexpr std::int64_t kRunStreamKept = 1'209'600;   // 14 days
constexpr std::uint64_t kRecentStreams = 268'435'456;
constexpr std::uint64_t kCardPictures = 67'108'864;
constexpr std::size_t kBugCopies = 50;
constexpr std::int64_t kInstallerKept = 259'200;  // 3 days
constexpr std::int64_t kLeftoverKept = 3'600;
constexpr std::string_view kCloudflaredKept = "2026.10.0";

// The regular files directly in a folder, and what meta.json takes of them.
std::uint64_t folder_files_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const fs::path& entry : list_folder_entries(folder))
    if (auto st = core::sys::stat(entry, false); st && S_ISREG(st->st_mode))
      total += static_cast<std::uint64_t>(st->st_size);
  return total;
}

std::uint64_t file_bytes(const fs::path& file) {
  auto st = core::sys::stat(file, false);
  return st && S_ISREG(st->st_mode) ? static_cast<std::uint64_t>(st->st_size) : 0;
}

// Works in two passes: the first deletes or shrinks runs by age, the second shrinks the remaining
// ones until their streams fit kRecentStreams. Calls needs.prune_run unchecked, so the caller must
// make sure it is set.
std::uint64_t trim_runs(const fs::path& data, std::int64_t now, const HousekeepingNeeds& needs) {
  std::vector<core::RunMeta> runs = core::list_runs(data);
  std::uint64_t highest_turn = 0;
  // Taken over all runs, running ones too, and before the loop below moves records away.
  for (const core::RunMeta& r : runs) highest_turn = std::max(highest_turn, r.turn_id);
  std::uint64_t freed = 0;
  struct Recent {
    core::RunMeta record;
    std::uint64_t extra;
  };
  std::vector<Recent> recent;
  for (core::RunMeta& r : runs) {
    if (r.status == "running") continue;
    const auto folder = core::run_folder(data, r.run_id);
    if (!folder) continue;
    // A finish time that is missing or not after the start is ignored, so the run is aged from its
    // start.
    const std::int64_t last = r.finished_at && *r.finished_at > r.started_at ? *r.finished_at : r.started_at;
    const std::int64_t age = now - last;
    // The run with the highest turn id keeps its record at whatever age; it falls through and is
    // at most shrunk by prune_run below.
    if (age >= kRunRecordKept && r.turn_id != highest_turn) {
      const std::uint64_t bytes = folder_files_bytes(*folder);
      std::error_code ec;
      fs::remove_all(*folder, ec);
      if (!ec) freed += bytes;
      continue;
    }
    const std::uint64_t all = folder_files_bytes(*folder);
    const std::uint64_t meta = file_bytes(*folder / "meta.json");
    // What pruning could free: everything but meta.json. Zero means the folder is already down to
    // its record. The comparison guards the unsigned subtraction.
    const std::uint64_t extra = all > meta ? all - meta : 0;
    if (extra == 0) continue;
    if (age > kRunStreamKept) freed += needs.prune_run(data, std::move(r));
    else recent.push_back({std::move(r), extra});
  }
  std::uint64_t total = 0;
  for (const Recent& r : recent) total += r.extra;
  // Shrinks in list_runs' order until the rest fits. With extras of 100, 100 and 100 MiB the total
  // is 300, so the first is pruned and the loop stops at 200.
  for (Recent& r : recent) {
    if (total <= kRecentStreams) break;
    freed += needs.prune_run(data, std::move(r.record));
    total = total > r.extra ? total - r.extra : 0;
  }
  return freed;
}

std::uint64_t trim_store_packages(const fs::path& data, std::int64_t now) {
  std::uint64_t freed = 0;
  // Each folder in store-cache has its own catalog/packages, and the packages are aged one by one.
  for (const fs::path& cache : list_folder_entries(data / "store-cache"))
    for (const fs::path& entry : list_folder_entries(cache / "catalog" / "packages"))
      if (path_age_secs(entry, now) > static_cast<std::uint64_t>(kPackageKept)) freed += remove_and_size(entry);
  return freed;
}

struct FileAt {
  fs::path path;
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;  // none: unreadable
};

std::vector<FileAt> regular_files(const fs::path& folder) {
  std::vector<FileAt> out;
  for (const fs::path& entry : list_folder_entries(folder)) {
    auto st = core::sys::stat(entry, false);
    if (!st || !S_ISREG(st->st_mode)) continue;
    out.push_back({entry, static_cast<std::uint64_t>(st->st_size), st->st_mtim.tv_sec});
  }
  return out;
}

// Removes the oldest pictures first until the rest fits kCardPictures. With 30, 30 and 20 MiB, the
// oldest 30 goes and 50 stay. Size and path break ties, so the order is the same on each pass.
std::uint64_t trim_card_pictures(const fs::path& data) {
  std::vector<FileAt> files = regular_files(data / "card-pictures");
  std::sort(files.begin(), files.end(), [](const FileAt& a, const FileAt& b) {
    const std::int64_t ta = a.mtime.value_or(INT64_MIN), tb = b.mtime.value_or(INT64_MIN);
    return std::tie(ta, a.size, a.path) < std::tie(tb, b.size, b.path);
  });
  std::uint64_t total = 0;
  for (const FileAt& f : files) total += f.size;
  std::uint64_t freed = 0;
  for (const FileAt& f : files) {
    if (total <= kCardPictures) break;
    std::error_code ec;
    // A picture that didn't go stays in the total, so the next one is tried in its place.
    if (!fs::remove(f.path, ec) || ec) continue;
    freed += f.size;
    total -= f.size;
  }
  return freed;
}

std::uint64_t trim_bug_copies(const fs::path& data) {
  std::vector<FileAt> files = regular_files(data / "bug-reports");
  std::erase_if(files, [](const FileAt& f) { return !f.mtime; });
  std::sort(files.begin(), files.end(), [](const FileAt& a, const FileAt& b) {
    return std::tie(*a.mtime, a.path) > std::tie(*b.mtime, b.path);
  });
  std::uint64_t freed = 0;
  // Sorted newest first, so the first 50 stay: of 53 files, those at index 50, 51 and 52 go. With
  // 50 or fewer the loop doesn't run.
  for (std::size_t i = kBugCopies; i < files.size(); ++i) freed += remove_and_size(files[i].path);
  return freed;
}

std::uint64_t trim_cloudflared(const HousekeepingNeeds& needs) {
  if (!needs.support_folder) return 0;
  std::uint64_t freed = 0;
  // Goes by name alone, with no age limit: a new version must be put in kCloudflaredKept or its
  // copy is deleted on the next pass.
  for (const fs::path& entry : list_folder_entries(*needs.support_folder / "cloudflared"))
    if (entry.filename() != kCloudflaredKept) freed += remove_and_size(entry);
  return freed;
}

// The version of an installer file the updater downloads, when its name is one.
std::optional<std::string> installer_version(std::string_view name) {
  if (!name.starts_with("Tamlix-")) return std::nullopt;
  // The length checks keep prefix and suffix from sharing characters: "Tamlix-setup.exe" (16)
  // matches both through one hyphen and is refused. "Tamlix-1.2.3-setup.exe" has 22 characters, 22
  // - 7 - 10 = 5, giving "1.2.3".
  if (name.size() > 16 && name.ends_with("-setup.exe")) return std::string(name.substr(7, name.size() - 7 - 10));
  if (name.size() >= 14 && name.ends_with(".tar.gz")) return std::string(name.substr(7, name.size() - 7 - 7));
  return std::nullopt;
}

// Compares the paths as text after normalizing and resolves no links. An absent second path
// matches nothing.
bool same_entry(const fs::path& a, const std::optional<fs::path>& b) {
  return b && a.lexically_normal() == b->lexically_normal();
}

std::uint64_t trim_updates(const fs::path& data, std::int64_t now, const HousekeepingNeeds& needs) {
  std::uint64_t freed = 0;
  // The held update's tree sits inside an unpack folder, so that parent must survive the sweep of
  // install_root as well.
  const std::optional<fs::path> held_folder =
      needs.held_update ? std::optional<fs::path>(needs.held_update->parent_path()) : std::nullopt;
  const std::optional<fs::path> held_file =
      needs.held_version ? std::optional<fs::path>(data / "updates" / fmt::format("Tamlix-{}.tar.gz", *needs.held_version))
                         : std::nullopt;
  for (const fs::path& entry : list_folder_entries(data / "updates")) {
    if (same_entry(entry, needs.held_update) || same_entry(entry, held_file)) continue;
    const std::string name = core::lossy_utf8(entry.filename().string());
    const auto age = static_cast<std::int64_t>(path_age_secs(entry, now));
    std::optional<std::string> version = installer_version(name);
    // A name that only looks like an installer's, or that can't be checked without version_reads,
    // is treated as a leftover.
    if (version && !(needs.version_reads && needs.version_reads(*version))) version.reset();
    if (version) {
      const bool newer = needs.version_newer && needs.version_newer(*version, needs.running_version);
      // An installer stays only while it is newer than the running version and at most 3 days old.
      // One for the running version or an older one goes at once.
      if (!(age <= kInstallerKept && newer)) freed += remove_and_size(entry);
    } else if (age > kLeftoverKept) {
      freed += remove_and_size(entry);
    }
  }
  // Beside the installed versions: unpack folders of downloads, and versions
  // an update replaced.
  if (needs.install_root) {
    for (const fs::path& entry : list_folder_entries(*needs.install_root)) {
      if (same_entry(entry, held_folder) || same_entry(entry, needs.held_update)) continue;
      if (std::any_of(needs.install_keep.begin(), needs.install_keep.end(),
                      [&](const fs::path& keep) { return same_entry(entry, keep); }))
        continue;
      const std::string name = entry.filename().string();
      const bool unpacked = name.size() > 14 && name.starts_with(".tamlix-update-");
      std::error_code ec;
      // symlink_status judges a link as itself, so a link to a version folder is not taken for a
      // replaced version.
      const bool replaced = !name.starts_with('.') && fs::is_directory(fs::symlink_status(entry, ec)) &&
                            needs.version_reads && needs.version_reads(name);
      // Whatever is neither an unpack folder nor a version folder is left alone, since
      // install_root may hold other things.
      if (!unpacked && !replaced) continue;
      if (static_cast<std::int64_t>(path_age_secs(entry, now)) > kLeftoverKept) freed += remove_and_size(entry);
    }
  }
  return freed;
}

}  // namespace

std::string housekeeping_line(const HousekeepingFreed& f) {
  const std::array<std::pair<std::string_view, std::uint64_t>, 8> rows = {{
      {"runs", f.runs},
      {"store packages", f.store_packages},
      {"uploads", f.uploads},
      {"previews", f.previews},
      {"card pictures", f.card_pictures},
      {"bug report copies", f.bug_report_copies},
      {"cloudflared", f.cloudflared},
      {"updates", f.updates},
  }};
  std::uint64_t total = 0;
  std::string parts;
  for (const auto& [label, bytes] : rows) {
    if (bytes == 0) continue;
    total += bytes;
    parts += fmt::format("{}{} {} KB", parts.empty() ? "" : ", ", label, bytes / 1024);
  }
  // Tested in bytes, not in the rounded MB: 500 KB freed still gives a line, reading "freed 0 MB
  // (uploads 500 KB)".
  if (total == 0) return {};
  return fmt::format("housekeeping: freed {} MB ({})", total / 1'048'576, parts);
}

HousekeepingFreed housekeeping(const fs::path& data, std::int64_t now, const HousekeepingNeeds& needs) {
  HousekeepingFreed f;
  // Without prune_run the whole step is skipped, so expired run folders stay too.
  if (needs.prune_run) f.runs = trim_runs(data, now, needs);
  f.store_packages = trim_store_packages(data, now);
  f.uploads = sweep_older_than(data / "uploads", 90, now);
  f.previews = sweep_older_than(data / "previews", 30, now);
  f.card_pictures = trim_card_pictures(data);
  f.bug_report_copies = trim_bug_copies(data);
  f.cloudflared = trim_cloudflared(needs);
  f.updates = trim_updates(data, now, needs);
  if (const std::string line = housekeeping_line(f); !line.empty()) core::debug_line(line);
  return f;
}

}  // namespace tamlix::upkeep
