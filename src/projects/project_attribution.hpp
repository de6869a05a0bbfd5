#pragma once
// Which projects were newly created: read from the registry's knowledge
// files and HQ's briefs. Nothing here fails: what cannot be read contributes
// nothing.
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

struct Registration {
  std::string slug;
  std::int64_t at = 0;
  bool operator==(const Registration&) const = default;
};

// The newest briefs whose requests a working team's task is matched against.
inline constexpr std::size_t kRequestBriefs = 200;
// A project brief this soon after a knowledge file made the project.
inline constexpr std::int64_t kProjectBriefSecs = 300;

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
