#include "guards/run_records.hpp"

#include <algorithm>
#include <system_error>

#include "core/files.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

fs::path run_dir(const fs::path& data_folder, const std::string& run_id) { return data_folder / "runs" / run_id; }

bool usable_run_id(const std::string& run_id) {
  return !run_id.empty() && run_id != "." && run_id != ".." && run_id.find('/') == std::string::npos &&
         run_id.find('\0') == std::string::npos;
}

std::vector<RunMeta> list_runs(const fs::path& data_folder) {
  std::vector<RunMeta> runs;
  if (data_folder.empty()) return runs;
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(data_folder / "runs", ec), end; !ec && it != end; it.increment(ec))
    folders.push_back(it->path());
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    auto text = core::read_text_or_error(folder / "meta.json");
    if (!text) continue;
    auto meta = core::json::read_text<RunMeta>(*text);
    if (meta) runs.push_back(std::move(*meta));
  }
  return runs;
}

}  // namespace tamlix::guards
