#pragma once
// Changes per day of a project folder for the activity heatmaps: the author
// dates of its git history, or else the modification times of its files.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "core/json.hpp"

namespace tamlix::projects {

struct GitActivity {
  std::string source = "none";                   // "git", "mtime" or "none"
  std::map<std::string, std::uint32_t> counts;   // "YYYY-MM-DD" to changes that day
};
TAMLIX_RECORD(GitActivity, (source), (counts));

// Commits per author day in the last `since_days` days; when git gives none,
// files per local modification day (at most 5000 files, build and tool
// folders left out). Never fails: what cannot be read counts nothing.
GitActivity git_activity(const std::filesystem::path& path, std::uint32_t since_days);

// The walk alone, with the cut-off taken from `now` (Unix seconds).
GitActivity mtime_activity(const std::filesystem::path& path, std::uint32_t since_days, std::int64_t now);

}  // namespace tamlix::projects
