/*
 * Measures and removes folders' contents by age. sweep_older_than lists a folder, takes each
 * entry's age, and passes the old ones to remove_and_size, which measures a path before deleting
 * it because nothing is left to measure afterwards. Errors come back as a shorter list or a zero,
 * not as a failure.
 */
#include "hq/sweep.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "upkeep/disk_care.hpp"

namespace tamlix::hq {

namespace fs = std::filesystem;

std::vector<fs::path> list_folder_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

std::uint64_t path_age_secs(const fs::path& path, std::int64_t now) {
  auto st = core::sys::stat(path, false);
  // A time at or after now counts as age 0, which also keeps the subtraction below from going
  // negative and wrapping to a huge age.
  if (!st || st->st_mtim.tv_sec >= now) return 0;
  return static_cast<std::uint64_t>(now - st->st_mtim.tv_sec);
}

std::uint64_t path_size(const fs::path& path) {
  auto st = core::sys::stat(path, false);
  if (!st) return 0;
  if (!S_ISDIR(st->st_mode)) return static_cast<std::uint64_t>(st->st_size);
  std::uint64_t total = 0;
  for (const auto& entry : list_folder_entries(path)) total += path_size(entry);
  return total;
}

std::uint64_t remove_and_size(const fs::path& path) {
  std::uint64_t size = path_size(path);
  std::error_code ec;
  if (auto st = core::sys::stat(path, false); st && S_ISDIR(st->st_mode)) fs::remove_all(path, ec);
  else fs::remove(path, ec);
  return ec ? 0 : size;
}

std::uint64_t sweep_older_than(const fs::path& folder, std::uint64_t days, std::int64_t now) {
  std::uint64_t freed = 0;
  // The limit is strict: with days = 1, an entry aged 86,400 seconds stays and one aged 86,401
  // goes.
  for (const auto& entry : list_folder_entries(folder))
    if (path_age_secs(entry, now) > days * 86'400) freed += remove_and_size(entry);
  return freed;
}

std::optional<std::uint64_t> disk_free(const fs::path& path) {
  auto disk = upkeep::disk_free(path);
  if (!disk) return std::nullopt;
  return disk->free;
}

}  // namespace tamlix::hq
