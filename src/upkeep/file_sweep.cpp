/*
 * Lists, measures, ages and removes entries on disk for the upkeep passes. sweep_older_than takes
 * a folder's entry list, asks path_age_secs about each entry and hands the old ones to
 * remove_and_size, which measures first because nothing can be measured once it is gone. Errors
 * are swallowed: what can't be read counts as age 0 or size 0.
 */
#include "upkeep/file_sweep.hpp"

#include <sys/stat.h>

#include "core/sys.hpp"

namespace tamlix::upkeep {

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
  // Also keeps the subtraction below from going negative and wrapping to a huge age, which would
  // get the entry swept.
  if (!st || st->st_mtim.tv_sec >= now) return 0;
  return static_cast<std::uint64_t>(now - st->st_mtim.tv_sec);
}

std::uint64_t path_size(const fs::path& path) {
  // A stack, not recursion: build folders nest deep.
  std::uint64_t total = 0;
  std::vector<fs::path> stack{path};
  while (!stack.empty()) {
    const fs::path p = std::move(stack.back());
    stack.pop_back();
    auto st = core::sys::stat(p, false);
    if (!st) continue;
    if (!S_ISDIR(st->st_mode)) {
      total += static_cast<std::uint64_t>(st->st_size);
      continue;
    }
    for (fs::path& entry : list_folder_entries(p)) stack.push_back(std::move(entry));
  }
  return total;
}

std::uint64_t remove_and_size(const fs::path& path) {
  std::uint64_t size = path_size(path);
  std::error_code ec;
  if (auto st = core::sys::stat(path, false); st && S_ISDIR(st->st_mode)) fs::remove_all(path, ec);
  else fs::remove(path, ec);
  return ec ? 0 : size;
}

// A folder is aged by its own modification time, not its contents'. Exactly 30 days (2,592,000 s)
// stays; one second more goes.
std::uint64_t sweep_older_than(const fs::path& folder, std::uint64_t days, std::int64_t now) {
  std::uint64_t freed = 0;
  for (const auto& entry : list_folder_entries(folder))
    if (path_age_secs(entry, now) > days * 86'400) freed += remove_and_size(entry);
  return freed;
}

}  // namespace tamlix::upkeep
