#pragma once
// HQ's project registry (REGISTRY.md): its Markdown tables read into groups
// and rows, each row's build-log page found on disk, and where a row's folder
// lives after HQ moved.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/registry_text.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::reports {

struct BuildLog {
  std::string declared;
  std::string path;
  std::optional<std::uint64_t> bytes;
  std::string source = "none";  // "registry", "convention" or "none"
  std::string status = "none";  // "verified", "stub", "missing" or "none"
  std::string note;
  std::optional<std::string> discrepancy;
};
TAMLIX_RECORD(BuildLog, (declared), (path), (bytes, opt), (source), (status), (note), (discrepancy, opt));

struct RegistryRow {
  std::map<std::string, std::string> columns;  // header to trimmed cell text
  std::optional<bool> path_exists;             // none when the table has no Path column
  std::optional<BuildLog> build_log;
  std::optional<std::string> live_path;
};
TAMLIX_RECORD(RegistryRow, (columns), (path_exists, opt), (build_log, opt), (live_path, opt));

struct RegistrySection {
  std::string heading;
  bool locked = false;
  std::vector<RegistryRow> rows;
};
TAMLIX_RECORD(RegistrySection, (heading), (locked), (rows));

// The folders of the last finished HQ move.
struct MovedRoots {
  std::string from;
  std::string to;
};

// The table rules, shared with the HQ move.

// The groups of a registry text; rows' build logs are not resolved.
std::vector<RegistrySection> registry_table_rows(std::string_view text);

// Finds the row's build-log page from its cells and the disk.
BuildLog resolve_build_log(const RegistryRow& row);

// The file's groups with every row's build log resolved; "{path}: {error}".
Result<std::vector<RegistrySection>> read_registry_file(const std::filesystem::path& file);
// The same for a file a page named, never reached through a link.
Result<std::vector<RegistrySection>> read_registry_file(const core::FileBelow& file);

// Where the folder of a Path cell is now, after HQ moved to `hq_root`.
std::optional<std::string> rebased(std::string_view cell, std::string_view hq_root,
                                   const std::optional<MovedRoots>& last_move);

// The only Status words the program writes; archiving moves the folder.
inline constexpr std::array<std::string_view, 2> ALLOWED_STATUSES = {"Active", "Backlog"};

// The text with the Status cell of every row whose cleaned Path is
// `project_path` (trimmed) set to `status`, keeping a remark that begins with
// a dash or parenthesis; one of the owner's refusal sentences otherwise.
Result<std::string> set_status_in_text(std::string_view text, std::string_view project_path, std::string_view status);

// Replaces the registry through `change` under its lock: read, change, read
// again, and only when nothing moved in between write through a fresh
// temporary sibling; a row a script appended meanwhile is read in and kept.
// An unchanged text writes nothing. "{path}: {error}" when it cannot be read.
Result<void> rewrite_registry_file(const core::FileBelow& file,
                                   const std::function<Result<std::string>(const std::string& text)>& change);

// The owner's Status change for one project row of the file.
Result<void> set_project_status(const core::FileBelow& file, std::string_view project_path, std::string_view status);

struct SetProjectStatusArgs {
  std::string registry_path;
  std::string project_path;
  std::string status;
};
TAMLIX_ARGS(SetProjectStatusArgs, (registry_path, req), (project_path, req), (status, req));

// The command: the registry a page names must lie in HQ or the data folder.
Result<void> set_project_status(const SetProjectStatusArgs& args);

// Path cells after HQ moved: core::rewrite_registry, which the move calls.

enum class LookupBy { key, path };

// The registry Name of the project or team with this slug (following one
// "- Merged:" step) or this folder; none when no matching row has a name.
std::optional<std::string> registry_team_lookup(std::string_view text, std::string_view wanted, LookupBy by);

// HQ's own team, "HQ" in HQ's files, is hers where the phone shows teams: "Dovrin".
std::string phone_team_display_name(std::string_view team);

// The (Path, Slug) pairs, in file order, of rows that have both.
std::vector<std::pair<std::string, std::string>> registry_paths(std::string_view text);

}  // namespace tamlix::reports
