/*
 * Finds and reads the meta.json records kept in run folders under the data folder's "runs".
 * read_run_meta gets its path from run_folder, which refuses unusable ids, and list_runs calls it
 * for each subfolder before sorting by start time. latest_turn_run picks from that list, so it
 * reads the records from disk on each search.
 */
#include "core/run_records.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"

namespace tamlix::core {

namespace fs = std::filesystem;

namespace {

// The id becomes a single folder name under "runs"; a slash or ".." would lead somewhere else.
bool usable_run_id(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

}  // namespace

Result<fs::path> run_folder(const fs::path& data_folder, const std::string& run_id) {
  if (!usable_run_id(run_id)) return fail(fmt::format("not a run id: {}", run_id));
  return data_folder / "runs" / run_id;
}

Result<RunMeta> parse_run_meta(std::string_view text) { return json::read_text<RunMeta>(text); }

std::optional<RunMeta> read_run_meta(const fs::path& data_folder, const std::string& run_id) {
  auto dir = run_folder(data_folder, run_id);
  if (!dir) return std::nullopt;
  auto text = read_text_or_error(*dir / "meta.json");
  // A refused id, an unreadable or empty file and text that does not parse all end as nullopt,
  // without the reason.
  if (!text || text->empty()) return std::nullopt;
  auto meta = parse_run_meta(*text);
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

std::vector<RunMeta> list_runs(const fs::path& data_folder) {
  std::vector<RunMeta> runs;
  if (data_folder.empty()) return runs;
  std::error_code ec;
  for (fs::directory_iterator it(data_folder / "runs", ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so an entry whose kind cannot be read is skipped without ending the
    // walk.
    std::error_code kind;
    if (!it->is_directory(kind)) continue;
    if (auto meta = read_run_meta(data_folder, it->path().filename().string())) runs.push_back(std::move(*meta));
  }
  // The id settles equal start times, making the order independent of how the directory is listed.
  std::stable_sort(runs.begin(), runs.end(), [](const RunMeta& a, const RunMeta& b) {
    return a.started_at != b.started_at ? a.started_at < b.started_at : a.run_id < b.run_id;
  });
  return runs;
}

std::optional<RunMeta> latest_turn_run(const fs::path& data_folder, std::uint64_t turn_id) {
  // Zero stands for no turn here, so runs recorded with turn_id 0 are never matched.
  if (turn_id == 0) return std::nullopt;
  std::optional<RunMeta> newest;
  for (RunMeta& run : list_runs(data_folder))
    if (run.turn_id == turn_id && (!newest || run.started_at >= newest->started_at)) newest = std::move(run);
  return newest;
}

}  // namespace tamlix::core
