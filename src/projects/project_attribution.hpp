#pragma once
// Which registered project a folder, a brief or a report belongs to, and
// which projects were newly created: read from the registry rows, the project
// index and HQ's briefs. A resolver is built once per pass so that a caller
// asking about many paths or briefs does the file work once. Nothing here
// fails: what cannot be read contributes nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "projects/project_index.hpp"
#include "projects/registry_rows.hpp"

namespace tamlix::projects {

// One thing that happened to a project.
struct ActivityEvent {
  std::optional<std::string> team;
  std::string kind;  // queue, report, dispatch, live, session, created or changed
  std::size_t row = 0;
  std::int64_t at = 0;
  bool live = false;
};

struct ProjectResolver {
  std::filesystem::path hq;
  std::string hq_text;  // without trailing slashes
  std::vector<RegistryRow> rows;
  std::vector<IndexEntry> entries;
  AliasMap aliases;
  // Filled on the first brief that needs them, then reused.
  std::vector<std::pair<std::string, std::filesystem::path>> brief_requests;
  bool requests_read = false;
};

enum class BriefProjectSource { RepoLine = 0, FileName = 1, AddDir = 2, SameRequest = 3 };

struct Registration {
  std::string slug;
  std::int64_t at = 0;
  bool operator==(const Registration&) const = default;
};

// The newest briefs whose requests a brief with only a Request line is matched against.
inline constexpr std::size_t kRequestBriefs = 200;
// A project brief this soon after a knowledge file made the project.
inline constexpr std::int64_t kProjectBriefSecs = 300;

ProjectResolver project_resolver(const std::filesystem::path& hq);

// The slug of the project whose folder (registry or index) holds the path,
// the longer folder winning; with skip_hq a folder that is HQ itself names none.
std::optional<std::string> resolve_path_project(const ProjectResolver& resolver, std::string_view path, bool skip_hq);

std::optional<std::pair<std::string, BriefProjectSource>> resolve_brief_project(ProjectResolver& resolver,
                                                                                const std::filesystem::path& brief);

// The knowledge files of the registry folder created at or after `since`,
// as "created" events of their projects.
std::vector<ActivityEvent> created_events(const std::filesystem::path& registry_folder,
                                          const std::vector<RegistryRow>& rows, const AliasMap& aliases,
                                          std::int64_t since);

// Projects whose knowledge file appeared since then without a project run
// making it, one per slug at its earliest time.
std::vector<Registration> new_registrations(const std::filesystem::path& hq, std::int64_t since);

// The registrations that no project brief (name, creation time) accounts for:
// `project.sh` writes its brief within seconds of the knowledge file.
std::vector<Registration> without_project_runs(std::vector<Registration> registrations,
                                               const std::vector<std::pair<std::string, std::int64_t>>& births);

}  // namespace tamlix::projects
