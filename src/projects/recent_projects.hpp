#pragma once
// The projects that had something happen to them this week, those being
// worked on now first, each with its teams; and the index of project tags
// (registry slugs and their aliases) that every project tag in the window is
// drawn from. Both are computed afresh on every call from what HQ records:
// the queue files, the reports, a team's delegation log, the team board, new
// knowledge files and the project folders themselves.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "projects/project_attribution.hpp"

namespace tamlix::projects {

inline constexpr std::int64_t kRecentWindowSecs = 604800;
inline constexpr std::uint32_t kRecentWindowDays = 7;
inline constexpr std::size_t kRecentReports = 400;
inline constexpr std::size_t kFolderWalkBudget = 2000;
inline constexpr int kFolderWalkLevels = 2;

struct RecentTeam {
  std::string team;
  bool live = false;
  std::string last_active;
};
TAMLIX_RECORD(RecentTeam, (team), (live), (last_active));

struct RecentProject {
  std::string slug;
  std::string name;
  std::string key;
  std::optional<std::string> path;
  std::string last_active;
  std::string last_kind;
  bool live = false;
  std::vector<RecentTeam> teams;
};
TAMLIX_RECORD(RecentProject, (slug), (name), (key), (path, opt), (last_active), (last_kind), (live), (teams));

struct RecentProjects {
  std::uint32_t window_days = kRecentWindowDays;
  std::vector<RecentProject> projects;
};
TAMLIX_RECORD(RecentProjects, (window_days), (projects));

struct IndexSlug {
  std::string slug;
  std::string name;
  std::string key;
  std::optional<std::string> path;
  bool locked = false;
  bool alias = false;
};
TAMLIX_RECORD(IndexSlug, (slug), (name), (key), (path, opt), (locked), (alias));

struct ProjectIndex {
  std::map<std::string, IndexSlug> slugs;
  std::string hq_slug = "hq";
};
TAMLIX_RECORD(ProjectIndex, (slugs), (hq_slug));

// The latest modification time in the folder, `levels` deep, looking at no
// more than `budget` entries over the whole walk; hidden and skipped folders
// are passed over.
std::int64_t latest_change(const std::filesystem::path& folder, int levels, std::size_t& budget, std::int64_t latest);

// The recent list at `now`. Local stamps of HQ's logs convert with
// `utc_offset` (seconds east of UTC), or with the offset local time had on
// each stamp's own date when none is given.
RecentProjects assemble(const std::filesystem::path& hq, std::int64_t now, std::optional<std::int64_t> utc_offset);

ProjectIndex project_index(const std::filesystem::path& hq);

struct HqRootArgs {
  std::optional<std::string> hqRoot;
};
TAMLIX_ARGS(HqRootArgs, (hqRoot, opt));

Result<RecentProjects> read_recent_projects(const HqRootArgs& args);
Result<ProjectIndex> read_project_index(const HqRootArgs& args);

}  // namespace tamlix::projects
