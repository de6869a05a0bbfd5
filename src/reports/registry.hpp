#pragma once
// HQ's project registry (REGISTRY.md): its Markdown tables read into groups
// and rows, each row's build-log page found on disk, and where a row's folder
// lives after HQ moved.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The cells of a table line: outer pipes optional, pipes inside backtick
// spans kept, each cell trimmed.
std::vector<std::string> table_cells(std::string_view line);

// A line whose first non-blank character is "|".
bool is_table_line(std::string_view line);

// "|---|:--:|": only spaces, "-", ":" and "|", beginning with "|", with a "-".
bool is_separator_line(std::string_view line);

// Trimmed, backticks and "**" pairs removed from both ends, trimmed again.
std::string clean_cell(std::string_view cell);

// The groups of a registry text; rows' build logs are not resolved.
std::vector<RegistrySection> registry_table_rows(std::string_view text);

// Finds the row's build-log page from its cells and the disk.
BuildLog resolve_build_log(const RegistryRow& row);

// The file's groups with every row's build log resolved; "{path}: {error}".
Result<std::vector<RegistrySection>> read_registry_file(const std::filesystem::path& file);

// Where the folder of a Path cell is now, after HQ moved to `hq_root`.
std::optional<std::string> rebased(std::string_view cell, std::string_view hq_root,
                                   const std::optional<MovedRoots>& last_move);

}  // namespace tamlix::reports
