#pragma once
// What fills the disk and what can safely go: the storage report behind
// Settings → Storage, and Free up space. The page only ever sends back the
// ids of rows of the last report, never a path.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "upkeep/build_output.hpp"

namespace tamlix::upkeep {

struct StorageItem {
  std::string id;
  std::string group;  // "build", "cache" or "tamlix"
  std::string what;
  std::string why;
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t idle_days = 0;
  bool safe = false;
  bool ticked = false;
  FolderKind kind = FolderKind::RustTarget;  // kept in the last scan, never sent
};
TAMLIX_RECORD(StorageItem,
  (id, req),
  (group, req),
  (what, req),
  (why, req),
  (path, req),
  (bytes, req),
  (idle_days, req),
  (safe, req),
  (ticked, req));

struct StorageReport {
  std::uint64_t free = 0;
  std::uint64_t total = 0;
  bool low = false;
  bool early = false;
  std::vector<StorageItem> items;
  std::uint64_t can_free = 0;
  std::uint64_t app_bytes = 0;
  bool partial = false;
};
TAMLIX_RECORD(StorageReport,
  (free, req),
  (total, req),
  (low, req),
  (early, req),
  (items, def),
  (can_free, req),
  (app_bytes, req),
  (partial, req));

struct FreeAnswer {
  std::uint64_t removed = 0;
  std::uint64_t freed = 0;
  std::vector<std::string> left;
};
TAMLIX_RECORD(FreeAnswer, (removed, req), (freed, req), (left, def));

struct DiskSpace {
  std::uint64_t free = 0;
  std::uint64_t total = 0;
};
// The blocks available to the owner and all blocks, times the fragment size.
std::optional<DiskSpace> disk_free(const std::filesystem::path& path);
// Below the larger of 5% and 10 GiB / of 8% and 20 GiB; never for a disk of size 0.
bool disk_low(const DiskSpace& disk);
bool disk_early(const DiskSpace& disk);

// 16 lowercase hex digits: SipHash-1-3 of the path with both keys zero.
std::string storage_item_id(const std::filesystem::path& path);

// Adds a walk root unless the home folder lies in it, it has no parent, or a
// root already holds it; roots inside it give way to it.
void add_scan_root(const std::filesystem::path& canonical_home, std::vector<std::filesystem::path>& roots,
                   const std::filesystem::path& candidate);

// The report, which also replaces the last scan. `project_folders` are the
// folders of HQ's registered projects. Never fails.
StorageReport storage_report(const std::filesystem::path& hq, const std::filesystem::path& home,
                             const std::vector<std::filesystem::path>& project_folders,
                             const std::vector<std::filesystem::path>& own_caches,
                             const std::optional<std::filesystem::path>& data_dir);

// Removes the rows of the last scan with these ids that still qualify.
FreeAnswer free_storage(const std::vector<std::string>& ids);

// The folders of HQ's registered projects, read by the area that knows the registry.
using ProjectFolders = std::function<std::vector<std::filesystem::path>(const std::filesystem::path& hq)>;

Result<StorageReport> storage_scan(const ProjectFolders& project_folders);

}  // namespace tamlix::upkeep
