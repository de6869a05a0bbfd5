#pragma once
// The few facts of a brain run's record (runs/<id>/meta.json in the data
// folder) that the guard reads: which turn it served, the owner's message,
// when it started and whether a report started it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tamlix::guards {

struct RunMeta {
  std::string run_id;
  std::uint64_t turn_id = 0;
  std::string prompt;
  std::string brain;
  std::string predicted_speed;
  std::uint32_t pid = 0;
  std::int64_t started_at = 0;
  std::string status;
  std::optional<std::string> report;
};
TAMLIX_RECORD(RunMeta,
  (run_id, req),
  (turn_id, req),
  (prompt, req),
  (brain, req),
  (predicted_speed, req),
  (pid, req),
  (started_at, req),
  (status, req),
  (report, opt | omit_empty));

// The data folder's runs folder joined with the run id.
std::filesystem::path run_dir(const std::filesystem::path& data_folder, const std::string& run_id);

// Whether a run id can name a folder of its own under runs/ (no separator,
// not "." or ".."), so that a record cannot point the guard's log elsewhere.
bool usable_run_id(const std::string& run_id);

// Every readable run record under runs/, in the byte order of the folder
// names; folders whose meta.json is missing or does not read are skipped.
std::vector<RunMeta> list_runs(const std::filesystem::path& data_folder);

}  // namespace tamlix::guards
