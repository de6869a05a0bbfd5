/*
 * Gathers the folders and pages that can be named in words, taking the registry first, then HQ's
 * own folders and pages, then code folders under home, and last the session folders. Each
 * candidate passes through one Catalog, which keeps the first entry for a path, so the order of
 * the sources decides which details survive. The background loop scans, writes catalog.json and
 * waits, over and over. An on-demand read scans afresh with a shorter budget and takes only the
 * session paths from that file.
 */
#include "projects/catalog.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_log.hpp"
#include "core/blocking_work.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "demo/history_import.hpp"
#include "projects/registry_rows.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kListLimit = 400;
constexpr std::size_t kTakenPerCodeFolder = 300;
constexpr auto kOnDemandBudget = std::chrono::milliseconds(300);

constexpr std::array<std::string_view, 24> kProjectMarkers = {
    ".git",         "package.json",  "Cargo.toml",       "pyproject.toml", "setup.py",        "requirements.txt",
    "go.mod",       "Gemfile",       "pom.xml",          "build.gradle",   "build.gradle.kts", "Package.swift",
    "project.godot", "CMakeLists.txt", "Makefile",       "index.html",     "README.md",       "readme.md",
    "VIVIRO.md",    "AGENTS.md",     "DOVRIN.md",        "deno.json",      "composer.json",   "pubspec.yaml"};

// Keep these in lower case: skipped_dir lower-cases a name before looking here, so "Pods" is
// caught by "pods".
constexpr std::array<std::string_view, 20> kSkippedNames = {
    "node_modules", "library", "target", "build",       "dist",    "out",      "vendor",   "venv", "env", "__pycache__",
    "pods",         "deriveddata", "secrets", "memory", "_archive", "archive", "archived", "old",  "tmp", "temp"};

// Matched without regard to case, one path part at a time. The order here is the order in which
// the folders are walked.
constexpr std::array<std::string_view, 16> kCodeFolders = {
    "Code",  "Projects", "Developer", "Development", "dev",          "src",                "repos",              "git",
    "GitHub", "workspace", "Sites",   "source/repos", "Documents/GitHub", "Documents/Projects", "Documents/Code",
    "Documents/Development"};

// Refused as a lone word for registry rows as well as for folder and page names.
constexpr std::array<std::string_view, 23> kGenericWords = {
    "testing", "sandbox", "desk", "dovrin", "home",    "blender", "assets", "site", "app",  "agent", "game", "project",
    "projects", "code",   "main", "source", "tool",    "tools",   "core",   "kit",  "docs", "web",   "api"};

// Asked only by folder_aliases, not for registry rows, so a registered project called "notes"
// keeps its alias while a walked folder of that name gets none.
constexpr std::array<std::string_view, 62> kScreenWords = {
    "settings", "queue",     "decisions", "overview",    "activity", "store",   "apps",     "chat",     "browser",
    "drawer",   "news",      "inbox",     "calendar",    "weather",  "notes",   "test",     "tests",    "scratch",
    "downloads", "desktop",  "documents", "music",       "pictures", "photos",  "movies",   "videos",   "files",
    "folder",   "work",      "personal",  "misc",        "stuff",    "example", "examples", "demo",     "demos",
    "playground", "experiments", "index", "readme",      "today",    "morning", "projects", "repos",    "github",
    "code",     "src",       "public",    "private",     "shared",   "backup",  "backups",  "window",   "page",
    "pages",    "report",    "reports",   "research",    "list",     "todo",    "todos",    "org"};

// Unlike the two tables above, this one is also checked for names of several words.
constexpr std::array<std::string_view, 25> kSiteNames = {
    "youtube", "you tube",      "gmail",     "my email",       "my inbox",  "google",    "google drive",
    "google docs", "google sheets", "google calendar", "google maps", "github", "reddit", "hacker news",
    "wikipedia", "netflix",     "amazon",    "linkedin",       "twitter",   "instagram", "facebook",
    "chatgpt", "viviro",        "cloudflare", "twitch"};

// A further check for HQ pages alone. "build log" needs it, because folder_aliases accepts words
// with a space unless they name a site.
constexpr std::array<std::string_view, 7> kPageWords = {"build log", "progress", "index",  "home",
                                                        "readme",    "report",   "preview"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

std::string name_text(const fs::path& path) { return core::lossy_utf8(path.filename().native()); }

// A real folder: links are not followed, so a walk never leaves the place it
// looks at through one.
bool real_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

// The folder's subfolders, looking at no more than 400 entries, skipped
// names left out, sorted by path.
std::vector<fs::path> list_subfolders(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return found;
  std::size_t looked = 0;
  // The limit counts skipped entries too and applies before the sort, so in a folder of more than
  // 400 entries the listing order decides which are seen.
  for (fs::directory_iterator end; it != end && looked < kListLimit; it.increment(ec), ++looked) {
    if (ec) break;
    if (skipped_dir(name_text(it->path()))) continue;
    if (real_folder(*it)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A registry row's words, accepted when they hold a space, or are at least 4
// characters long and not a generic word.
void add_row_alias(std::vector<std::string>& aliases, std::string_view source) {
  std::string words = core::words_of(source);
  if (words.empty()) return;
  const bool ok = words.find(' ') != std::string::npos || (core::char_count(words) >= 4 && !listed(kGenericWords, words));
  // The slug, name and folder name of a row often give the same words; the repeat is dropped here.
  if (ok && std::find(aliases.begin(), aliases.end(), words) == aliases.end()) aliases.push_back(std::move(words));
}

// "Shop (old site)" gives "Shop". The space before the bracket is required, so "Shop(2)" stays
// whole.
std::string name_before_remark(std::string_view name) {
  if (std::size_t at = name.find(" ("); at != std::string_view::npos) name = name.substr(0, at);
  return std::string(core::trim_text(name));
}

// Strictly inside: "/home/a/code" is in "/home/a", but "/home/ab" and "/home/a" itself are not.
// Both arguments must be in slash_path form, since a trailing '/' on dir would make the test fail.
bool starts_with_dir(std::string_view key, std::string_view dir) {
  return key.size() > dir.size() && key.starts_with(dir) && key[dir.size()] == '/';
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Whether the drawer may show an HQ page: a plain file, not hidden, that
// really lies in the HQ folder (no link on the way).
bool drawer_may_show(const fs::path& file, const fs::path& hq_root) {
  if (!regular_file(file) || name_text(file).starts_with('.')) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(file, ec);
  if (ec) return false;
  // hq_root may itself be reached through a link, so both sides are resolved before they are
  // compared.
  const fs::path real_hq = fs::canonical(hq_root, ec);
  return !ec && real.parent_path() == real_hq;
}

// Collects entries while a scan runs. The three keys are in slash_path form, and `known` holds the
// key of each entry in `entries`, so both must change together, as add does.
struct Catalog {
  std::string home_key;
  std::string data_key;
  std::string hq_key;
  std::set<std::string, std::less<>> known;
  std::vector<CatalogEntry> entries;

  // Whether a walked folder may be catalogued (only the owner's own folders,
  // never the data folder, HQ, a copy of HQ or a hidden or Library folder).
  bool folder_allowed(const std::string& key) const {
    // An empty home key allows nothing, and home itself is refused because starts_with_dir wants a
    // longer path.
    if (home_key.empty() || !starts_with_dir(key, home_key)) return false;
    if (!data_key.empty() && (key == data_key || starts_with_dir(key, data_key))) return false;
    // The arguments are turned round here: with HQ at "/home/a/work/hq", the parent "/home/a/work"
    // is refused, since it contains HQ. Folders inside HQ are not refused by this line.
    if (!hq_key.empty() && (key == hq_key || starts_with_dir(hq_key, key))) return false;
    // Only the parts below home are tested, so a hidden folder in the path of home itself does not
    // rule everything out. The 1 steps over the '/'.
    std::string_view rest = std::string_view(key).substr(home_key.size() + 1);
    for (const std::string& part : core::path_components(fs::path(std::string(rest)))) {
      if (part.starts_with('.') || core::lower_text(part) == "library") return false;
    }
    const fs::path folder(key);
    // It takes both files to mark a copy of HQ; a project with just one of them passes.
    if (regular_file(folder / "QUEUE.md") && regular_file(folder / "ASKS.md")) return false;
    std::error_code ec;
    return fs::is_directory(folder, ec);
  }

  // The first entry for a path wins. The lookup comes before the folder checks, which read the
  // disk, and a refused path is not remembered, so a later source may offer it again and have it
  // tested again.
  void add(CatalogEntry entry, bool folder_checks) {
    std::string key = slash_path(entry.path);
    if (known.contains(key)) return;
    if (folder_checks && !folder_allowed(key)) return;
    known.insert(std::move(key));
    entries.push_back(std::move(entry));
  }
};

std::optional<CatalogEntry> folder_entry(const fs::path& folder, CatalogKind kind) {
  std::string name = name_text(folder);
  auto alias = folder_aliases(name);
  if (!alias) return std::nullopt;
  return CatalogEntry{std::move(name), {std::move(*alias)}, folder.string(), std::nullopt, std::nullopt, kind};
}

void add_registry(Catalog& catalog, const fs::path& hq_root) {
  for (const RegistryRow& row : read_registry_rows(hq_root)) {
    if (!row.path || row.status.starts_with("archived")) continue;
    // The checks are off for registry rows, so HQ's own row has to be dropped here.
    if (slash_path(*row.path) == catalog.hq_key) continue;
    CatalogEntry entry;
    entry.name = name_before_remark(row.name);
    add_row_alias(entry.aliases, row.slug);
    add_row_alias(entry.aliases, entry.name);
    add_row_alias(entry.aliases, name_text(fs::path(*row.path)));
    // Keeps the rule that an entry has at least one alias.
    if (entry.aliases.empty()) continue;
    entry.path = *row.path;
    entry.page = row.page;
    entry.build_log = row.build_log;
    entry.kind = CatalogKind::registry;
    // Added without folder checks: a registered project may lie outside home, and its path is not
    // tested for existence.
    catalog.add(std::move(entry), false);
  }
}

std::vector<CatalogEntry> hq_entries(const fs::path& hq_root) {
  std::vector<CatalogEntry> found;
  if (auto projects = find_child_folder(hq_root, "projects")) {
    for (const fs::path& folder : list_subfolders(*projects))
      if (auto entry = folder_entry(folder, CatalogKind::hq)) found.push_back(std::move(*entry));
  }
  std::vector<fs::path> pages;
  std::error_code ec;
  fs::directory_iterator it(hq_root, ec);
  if (!ec) {
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      if (core::ascii_lower(core::lossy_utf8(it->path().extension().native())) == ".html" &&
          regular_file(it->path()))
        pages.push_back(it->path());
    }
  }
  // Listing order is not fixed, so sorting keeps the catalog the same from one scan to the next.
  std::sort(pages.begin(), pages.end());
  for (const fs::path& page : pages) {
    std::string name = core::lossy_utf8(page.stem().native());
    auto alias = folder_aliases(name);
    // The name tests come first because drawer_may_show has to resolve paths on disk.
    if (!alias || listed(kPageWords, *alias) || !drawer_may_show(page, hq_root)) continue;
    // The page file is both path and page. The filled page is what makes catalog_source answer
    // "hq-page" rather than "hq".
    found.push_back(CatalogEntry{std::move(name), {std::move(*alias)}, page.string(), page.string(), std::nullopt,
                                 CatalogKind::hq});
  }
  return found;
}

// Looks at most two levels below each code folder. The deadline is shared by the whole walk, while
// the count of taken projects starts again for each code folder.
void add_code_folders(Catalog& catalog, const fs::path& home, CatalogClock::time_point deadline) {
  std::vector<fs::path> seen;
  for (std::string_view name : kCodeFolders) {
    std::optional<fs::path> folder = home;
    for (const fs::path& part : fs::path(name)) {
      // For "Documents/GitHub" this finds "Documents" first and then "GitHub" in it, with the
      // spelling used on disk. Once a part is missing, folder stays empty and the remaining parts
      // are passed over.
      if (folder) folder = find_child_folder(*folder, part.string());
    }
    if (!folder) continue;
    if (std::any_of(seen.begin(), seen.end(), [&](const fs::path& p) { return core::same_path(p, *folder); }))
      continue;
    seen.push_back(*folder);

    std::size_t taken = 0;
    auto take = [&](const fs::path& project) {
      // Counted before the entry is made, so projects with no usable alias or already in the
      // catalog use up the limit too.
      ++taken;
      if (auto entry = folder_entry(project, CatalogKind::walked)) catalog.add(std::move(*entry), true);
    };
    auto stop = [&] { return CatalogClock::now() >= deadline || taken >= kTakenPerCodeFolder; };
    for (const fs::path& sub : list_subfolders(*folder)) {
      if (stop()) break;
      // A folder with a marker is taken whole and not searched further; one without is treated as
      // a group. So "Code/clients/shop" is found when "clients" has no marker, but a "web" project
      // inside "shop" is not listed separately.
      if (project_markers(sub)) {
        take(sub);
        continue;
      }
      for (const fs::path& inner : list_subfolders(sub)) {
        if (stop()) break;
        if (project_markers(inner)) take(inner);
      }
    }
  }
}

std::vector<std::string> sorted_unique(std::vector<std::string> folders) {
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

}  // namespace

// "/home/a/" becomes "/home/a". The root "/" becomes an empty key, which folder_allowed treats as
// having no home.
std::string slash_path(std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

bool skipped_dir(std::string_view name) {
  return name.starts_with('.') || listed(kSkippedNames, core::ascii_lower(name));
}

bool project_markers(const fs::path& folder) {
  for (std::string_view marker : kProjectMarkers) {
    std::error_code ec;
    // The entry may be of any type, so a ".git" file counts like a ".git" folder, and so does a
    // link whose target is gone.
    if (fs::exists(fs::symlink_status(folder / marker, ec))) return true;
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  std::size_t looked = 0;
  for (fs::directory_iterator end; it != end && looked < kListLimit; it.increment(ec), ++looked) {
    if (ec) break;
    if (name_text(it->path()).ends_with(".xcodeproj")) return true;
  }
  return false;
}

std::optional<fs::path> find_child_folder(const fs::path& folder, std::string_view name) {
  const std::string wanted = core::lower_text(name);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> matches;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (core::lower_text(name_text(it->path())) == wanted) matches.push_back(it->path());
  }
  if (matches.empty()) return std::nullopt;
  // Where the file system keeps several spellings, the exact one wins, then
  // the first by path, so the answer does not hang on listing order.
  std::sort(matches.begin(), matches.end());
  auto exact = std::find_if(matches.begin(), matches.end(), [&](const fs::path& p) { return name_text(p) == name; });
  const fs::path match = exact != matches.end() ? *exact : matches.front();
  // This test follows links, so a code folder that is itself a link is accepted, although
  // list_subfolders leaves out linked folders inside it.
  if (!fs::is_directory(match, ec)) return std::nullopt;
  return match;
}

// A lone word has to pass the length test and three tables; several words are refused only when
// they name a site. So "api" and "settings" give no alias, while "settings page" gives one.
std::optional<std::string> folder_aliases(std::string_view name) {
  std::string words = core::words_of(name);
  if (words.empty()) return std::nullopt;
  if (words.find(' ') != std::string::npos) {
    if (listed(kSiteNames, words)) return std::nullopt;
    return words;
  }
  if (core::char_count(words) < 4 || listed(kGenericWords, words) || listed(kScreenWords, words) ||
      listed(kSiteNames, words))
    return std::nullopt;
  return words;
}

std::vector<CatalogEntry> scan_catalog(const fs::path& hq_root, const fs::path& home, const fs::path& data_dir,
                                       const std::vector<std::string>& session_folders,
                                       CatalogClock::time_point deadline) {
  Catalog catalog;
  catalog.home_key = slash_path(home.string());
  catalog.data_key = slash_path(data_dir.string());
  catalog.hq_key = slash_path(hq_root.string());
  // Without a saved HQ there is no registry, projects folder or page to read;
  // a relative path would read the working folder instead.
  if (hq_root.is_absolute()) {
    // The registry goes first so that a registered folder keeps its row's aliases, page link and
    // build log when a later source meets the same path.
    add_registry(catalog, hq_root);
    for (CatalogEntry& entry : hq_entries(hq_root)) catalog.add(std::move(entry), false);
  }
  if (home.is_absolute()) add_code_folders(catalog, home, deadline);
  for (const std::string& session : session_folders) {
    // Trailing slashes must go before folder_entry takes the last path part: filename() of
    // "/home/a/shop/" is empty.
    const fs::path folder(slash_path(session));
    std::error_code ec;
    if (!folder.is_absolute() || !fs::is_directory(folder, ec)) continue;
    // A session folder needs no project marker, but it must pass the same folder checks as the
    // code walk.
    if (auto entry = folder_entry(folder, CatalogKind::walked)) catalog.add(std::move(*entry), true);
  }
  // A member is not moved implicitly on return; without std::move the whole list would be copied.
  return std::move(catalog.entries);
}

std::filesystem::path catalog_file(const fs::path& data_dir) { return data_dir / "catalog.json"; }

// A missing or malformed catalog.json only means no session folders; the scan still runs. Rows
// from other sources are ignored, as the scan looks for those itself.
std::vector<CatalogEntry> read_catalog(const fs::path& data_dir, const fs::path& hq_root, const fs::path& home) {
  std::vector<std::string> sessions;
  if (auto kept = core::read_json_file(catalog_file(data_dir)); kept && kept->is_object()) {
    if (auto entries = kept->find("entries"); entries != kept->end() && entries->is_array()) {
      for (const auto& entry : *entries) {
        if (!entry.is_object()) continue;
        auto source = entry.find("source");
        auto path = entry.find("path");
        if (source != entry.end() && *source == "sessions" && path != entry.end() && path->is_string())
          sessions.push_back(path->get<std::string>());
      }
    }
  }
  return scan_catalog(hq_root, home, data_dir, sessions, CatalogClock::now() + kOnDemandBudget);
}

// For a walked entry the session list decides, not the step that added it: a project found under a
// code folder is still "sessions" if a session ran there. That lets read_catalog get it back from
// the file even when its short walk does not reach it.
std::string catalog_source(const CatalogEntry& entry, const std::vector<std::string>& session_folders) {
  switch (entry.kind) {
    case CatalogKind::registry: return "registry";
    case CatalogKind::hq: return entry.page ? "hq-page" : "hq";
    case CatalogKind::walked: break;
  }
  const std::string key = slash_path(entry.path);
  for (const std::string& session : session_folders)
    if (slash_path(session) == key) return "sessions";
  return "code";
}

// Aliases, page links and build logs are not written, so the file alone cannot restore the
// entries. The ordered type keeps the keys in the order they are set here.
nlohmann::ordered_json catalog_json(const std::vector<CatalogEntry>& entries,
                                    const std::vector<std::string>& session_folders, std::int64_t built_at) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const CatalogEntry& entry : entries) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["name"] = entry.name;
    row["path"] = entry.path;
    row["source"] = catalog_source(entry, session_folders);
    list.push_back(std::move(row));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // A clock set before 1970 would give a negative time; it is written as 0.
  out["built_at"] = std::max<std::int64_t>(built_at, 0);
  out["entries"] = std::move(list);
  return out;
}

CatalogCounts keep_catalog(const core::HqFolders& folders, std::vector<std::string> session_folders,
                           std::chrono::milliseconds budget) {
  session_folders = sorted_unique(std::move(session_folders));
  const auto entries = scan_catalog(folders.hq_root, folders.home, folders.data_dir, session_folders,
                                    CatalogClock::now() + budget);
  const auto json = catalog_json(entries, session_folders, core::unix_now_secs());
  CatalogCounts counts;
  // Counting the rows that are about to be written keeps the counts in step with the file. get_ref
  // throws on a value that is not a string, so catalog_json must go on writing one for each
  // source.
  for (const auto& row : json["entries"]) {
    const std::string& source = row["source"].get_ref<const std::string&>();
    if (source == "registry") ++counts.registry;
    else if (source == "hq") ++counts.hq;
    else if (source == "hq-page") ++counts.pages;
    else if (source == "sessions") ++counts.sessions;
    else ++counts.code;
  }
  const fs::path file = catalog_file(folders.data_dir);
  // The lambda gives TAMLIX_TRY a Result to return into: when the lock fails, the write is skipped
  // but the counts are still logged and returned. The lock variable lives until the write is over.
  auto kept = [&]() -> Result<void> {
    auto lock = TAMLIX_TRY(core::with_file_lock(file));
    return core::write_json_file(file, json);
  }();
  if (!kept) core::debug_linef("catalog: could not keep it ({})", kept.error());
  counts.kept = kept.has_value();
  core::debug_linef("catalog: {} entries (registry {}, hq {}, pages {}, code {}, sessions {})", counts.total(),
                    counts.registry, counts.hq, counts.pages, counts.code, counts.sessions);
  return counts;
}

std::vector<std::string> scanned_session_folders(const core::HqFolders& folders) {
  return core::agent_session_folders(folders.hq_root, folders.home, folders.data_dir, demo::history_hooks());
}

std::optional<CatalogCounts> catalog_pass(const CatalogLoop& loop) {
  // Either function may be left empty. folders then falls back to the saved settings, and
  // session_folders, which has no default, to the history scan.
  auto folders = loop.folders ? loop.folders() : core::app_settings();
  if (!folders) {
    core::debug_linef("catalog: could not read the settings ({})", folders.error());
    return std::nullopt;
  }
  auto sessions = loop.session_folders ? loop.session_folders(*folders) : scanned_session_folders(*folders);
  return keep_catalog(*folders, std::move(sessions), loop.budget);
}

// Ending the run during the first wait means no pass is made. A pass that could not read the
// settings does not stop the loop; the next one tries again. The wait starts after a pass ends, so
// passes begin `every` plus the length of a pass apart.
void catalog_loop(CatalogLoop loop) {
  if (!core::sleep_unless_quitting(loop.first_wait)) return;
  do {
    (void)catalog_pass(loop);
  } while (core::sleep_unless_quitting(loop.every));
}

}  // namespace tamlix::projects
