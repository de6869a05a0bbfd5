#pragma once
// The projects of HQ's registry as the program uses them: slug, name, key,
// status and folder of each row, read afresh on every call. Nothing here
// fails: a missing or unreadable registry gives no rows.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"
#include "reports/registry.hpp"

namespace tamlix::projects {

struct RegistryRow {
  std::string slug;
  std::string name;
  std::string key;
  std::string status;
  std::optional<std::string> path;
  std::optional<std::string> build_log;
  std::optional<std::string> page;
  bool locked = false;
};


// The team whose Projects folder holds the registry, if it is one.
std::optional<std::string> registry_team(const std::filesystem::path& hq);

std::vector<RegistryRow> read_registry_rows(const std::filesystem::path& hq);

std::vector<RegistryRow> parse_registry_table(const std::vector<reports::RegistrySection>& sections);

// The registry file's groups for the pages, each row's live_path set where
// HQ's move left its folder; "{path}: {error}" when it cannot be read.
Result<std::vector<reports::RegistrySection>> read_registry(const core::FileBelow& file);

// Empty after cleaning, "-" or an em dash.
bool is_empty_cell(std::string_view cell);

// A path taken from a sentence or a list: quotes and punctuation around it
// dropped, then read like a Path cell.
std::optional<std::string> prose_path(std::string_view text);

// GameDev reads "Game Dev"; HQ and iOSApp stay whole.
std::string camel_words(std::string_view text);

// The repository folder a worktree folder is named after: "orchard-3" gives
// "orchard"; a name without a trailing number gives none.
std::optional<std::string> worktree_base(std::string_view name);

// The row whose folder holds the path (the longest such folder wins); a path
// in a delegated run's worktree counts for the repository it was made from.
std::optional<std::size_t> project_of_path(std::string_view text, const std::vector<RegistryRow>& rows);

// The row a team key or folder name stands for; a team's own name is never a
// project's.
std::optional<std::size_t> project_of_folder_name(std::string_view name, const std::filesystem::path& hq,
                                                  const std::vector<RegistryRow>& rows);

// The absolute folder a Path cell names, without a remark in parentheses.
std::optional<std::string> path_cell(std::string_view cell);

}  // namespace tamlix::projects
