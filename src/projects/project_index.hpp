#pragma once
// What the program learns about projects from HQ's Markdown files besides the
// registry rows: the registry folder's INDEX.md and knowledge files (whose
// names become aliases of registry rows), the header lines of briefs and
// reports, and the names of brief and report files. Everything here is plain
// and blocking and never fails: what cannot be read counts as absent.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "projects/registry_rows.hpp"

namespace tamlix::projects {

inline constexpr std::size_t kKnowledgeHeadBytes = 4096;
inline constexpr std::size_t kKnowledgeHeadLines = 40;
inline constexpr std::size_t kBriefHeadBytes = 16384;
inline constexpr std::size_t kSessionTailBytes = 2048;

// The registry folder's own files, never knowledge files.
inline constexpr std::string_view kReservedRegistryFiles[] = {"INDEX.md", "REGISTRY.md", "TEMPLATE.md"};

struct IndexEntry {
  std::string name;
  std::string path;  // absolute, as a Path cell gives it
  bool operator==(const IndexEntry&) const = default;
};

// Index name -> registry row index.
using AliasMap = std::map<std::string, std::size_t>;

struct BriefPaths {
  std::vector<std::string> paths;  // Repo lines' folders, then Project lines'
  std::vector<std::string> add_dirs;
};

struct BriefName {
  std::string stamp;  // YYYYMMDD-HHMM, local time, not checked
  std::string team;
};

struct ModTime {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const ModTime&) const = default;
};

struct BriefFile {
  ModTime modified;
  std::filesystem::path path;
};

// ---- Project index ----

// INDEX.md rows first, then the knowledge files in listing order.
std::vector<IndexEntry> read_index_entries(const std::filesystem::path& registry_folder);

// Names that are not registry slugs, mapped to the first row with the same folder.
AliasMap alias_map(const std::vector<IndexEntry>& entries, const std::vector<RegistryRow>& rows);

// A slug first, then an alias; "hq" is never a project.
std::optional<std::size_t> project_by_name(std::string_view name, const std::vector<RegistryRow>& rows,
                                           const AliasMap& aliases);

// ---- Brief texts ----

// The value of a header line "Key: value", also as a list item and with the
// key in bold; none when the line is not one for this key (case counts).
std::optional<std::string> key_line_value(std::string_view line, std::string_view key);

// The text before the "## Reply" line.
std::string_view brief_head(std::string_view text);

// The first "Request:" line's value; none when it is empty or missing.
std::optional<std::string> request_line(std::string_view text);

// The folder a single run worked in: the first Repo line naming one, else the
// first Project line naming one.
std::optional<std::string> brief_project_path(std::string_view text);

// Every folder the brief names.
BriefPaths brief_paths(std::string_view text);

// "<YYYYMMDD-HHMM>-<team>-<rest>.md" read into its stamp and team.
std::optional<BriefName> brief_name_parts(std::string_view file_name);

// ---- File times ----

// When the file came to be: its birth time where the file system records one,
// else its modification time (tmpfs, overlay and others have no birth time).
// None when neither is in the result or the time lies before 1970.
std::optional<std::int64_t> creation_secs(const struct statx& st);

// creation_secs of the entry itself, a link not followed.
std::optional<std::int64_t> creation_time(const std::filesystem::path& path);

// ---- Folder listings ----

// The folder's Markdown files with their modification times, in listing order.
std::vector<BriefFile> brief_files_by_time(const std::filesystem::path& folder);

// (request, path) of the files that carry a Request line, in list order.
std::vector<std::pair<std::string, std::filesystem::path>> brief_requests(const std::vector<BriefFile>& files);

// (file name, creation seconds) of the briefs whose names contain "-project-".
std::vector<std::pair<std::string, std::int64_t>> project_brief_births(const std::filesystem::path& folder);

// The paths whose file names sort (bytewise) before `name`, last first; none
// without a name.
std::vector<std::filesystem::path> paths_before(const std::vector<std::filesystem::path>& paths,
                                                const std::optional<std::string>& name);

// The session id of a report's footer line "Session: <id> | ...", read from
// the last 2048 bytes.
std::optional<std::string> session_of_file(const std::filesystem::path& path);

}  // namespace tamlix::projects
