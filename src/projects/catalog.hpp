#pragma once
// The catalog of the owner's folders that a message may name in plain words:
// the registered projects, HQ's project folders and pages, the projects under
// the usual code folders of the home folder, and the folders past agent
// sessions ran in. Each entry carries the words the owner is likely to use,
// so a message can be mapped to a folder without asking a brain. The
// `catalog` thread rebuilds it every 15 minutes into catalog.json.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/hq_folders.hpp"

namespace tamlix::projects {

enum class CatalogKind : std::uint8_t { registry = 0, hq = 1, walked = 2 };

struct CatalogEntry {
  std::string name;
  std::vector<std::string> aliases;  // lower-case word strings; never empty
  std::string path;                  // the folder, or the page file of an HQ page
  std::optional<std::string> page;   // the HQ page file, or a registry row's page link
  std::optional<std::string> build_log;
  CatalogKind kind = CatalogKind::walked;
};

using CatalogClock = std::chrono::steady_clock;

// The path with backslashes as '/' and no trailing '/': entries are unique by it.
std::string slash_path(std::string_view path);

// Whether a walk leaves this folder name out (hidden, or a build, vendor,
// archive or private folder).
bool skipped_dir(std::string_view name);

// Whether the folder holds one of the project markers, or among its first
// 400 entries a name ending in ".xcodeproj". A folder that cannot be listed
// is no project.
bool project_markers(const std::filesystem::path& folder);

// The child folder whose name equals `name` after Unicode lower-casing both;
// none when the folder cannot be listed or the match is not a folder.
std::optional<std::filesystem::path> find_child_folder(const std::filesystem::path& folder, std::string_view name);

// The one alias a folder or page name gives, if any.
std::optional<std::string> folder_aliases(std::string_view name);

// Builds the catalog. Only the code-folder walk stops at the deadline.
std::vector<CatalogEntry> scan_catalog(const std::filesystem::path& hq_root, const std::filesystem::path& home,
                                       const std::filesystem::path& data_dir,
                                       const std::vector<std::string>& session_folders,
                                       CatalogClock::time_point deadline);

// An on-demand build: the session folders of the kept catalog.json, and a
// walk budget of 300 ms. Writes nothing.
std::vector<CatalogEntry> read_catalog(const std::filesystem::path& data_dir, const std::filesystem::path& hq_root,
                                       const std::filesystem::path& home);

// "registry", "hq", "hq-page", "sessions" or "code".
std::string catalog_source(const CatalogEntry& entry, const std::vector<std::string>& session_folders);

// The text of catalog.json for these entries.
nlohmann::ordered_json catalog_json(const std::vector<CatalogEntry>& entries,
                                    const std::vector<std::string>& session_folders, std::int64_t built_at);

std::filesystem::path catalog_file(const std::filesystem::path& data_dir);

struct CatalogCounts {
  std::size_t registry = 0, hq = 0, pages = 0, code = 0, sessions = 0;
  std::size_t total() const { return registry + hq + pages + code + sessions; }
  bool kept = false;  // catalog.json was written
};

// One cycle of the thread: builds the catalog with the walk budget, writes
// catalog.json under its lock and logs the counts. The session folders are
// sorted and repeats dropped first.
CatalogCounts keep_catalog(const core::HqFolders& folders, std::vector<std::string> session_folders,
                           std::chrono::milliseconds budget);

// What the thread needs from the rest of the program, replaceable in tests.
struct CatalogLoop {
  // The HQ, home and data folders from the saved settings.
  std::function<Result<core::HqFolders>()> folders = core::app_settings;
  // The folders past agent sessions ran in.
  std::function<std::vector<std::string>(const core::HqFolders&)> session_folders;
  std::chrono::milliseconds first_wait{20'000};
  std::chrono::milliseconds every{900'000};
  std::chrono::milliseconds budget{2'000};
};

// The default session-folder source: the history import's scan.
std::vector<std::string> scanned_session_folders(const core::HqFolders& folders);

// One pass of the loop: settings, session folders, keep_catalog. None when
// the settings cannot be read.
std::optional<CatalogCounts> catalog_pass(const CatalogLoop& loop);

// The `catalog` thread's body: waits, then passes until the run ends.
void catalog_loop(CatalogLoop loop);

}  // namespace tamlix::projects
