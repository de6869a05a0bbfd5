/*
 * Cuts a run folder down to its record in two steps: the links that turn_links_of reads from
 * stream.jsonl are written out with the record, then the other entries are deleted one by one, and
 * an entry that fails is passed over.
 */
#include "cards/run_prune.hpp"

#include <sys/stat.h>

#include <system_error>

#include "cards/turn_links.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"

namespace tamlix::cards {

namespace fs = std::filesystem;

std::uint64_t prune_run_folder(const fs::path& data_folder, core::RunMeta record) {
  auto folder = core::run_folder(data_folder, record.run_id);
  if (!folder) return 0;
  if (!record.links) {
    auto stream = core::read_text_or_error(*folder / "stream.jsonl");
    record.links = turn_links_of(stream ? *stream : std::string());
    if (!runs::write_run_meta(data_folder, std::move(record))) return 0;
  }
  std::uint64_t freed = 0;
  std::error_code ec;
  // The entries are listed before the first removal, because deleting during a directory walk
  // leaves open what the walk still returns.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != "meta.json") entries.push_back(it->path());
  for (const fs::path& entry : entries) {
    auto looked = core::sys::stat(entry, false);
    if (!looked) continue;
    const struct stat& st = *looked;
    const std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::error_code gone;
    if (S_ISDIR(st.st_mode))
      fs::remove_all(entry, gone);
    else
      fs::remove(entry, gone);
    if (!gone) freed += size;
  }
  return freed;
}

}  // namespace tamlix::cards
