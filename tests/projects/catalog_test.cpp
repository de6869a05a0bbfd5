/*
 * Checks how the project catalog is gathered, filtered, written and read back. The word and folder
 * helpers are tested alone first. Most later tests build an Office, a made-up home with an HQ, and
 * scan it through scan_catalog, keep_catalog, read_catalog or catalog_pass. Entries come from the
 * registry, HQ's project folders and pages, session folders and code folders, and a folder reached
 * in two ways is listed once under the earlier of these sources. The Office holds decoys beside
 * the real projects, so a changed fixture line can change the expected rows and counts of several
 * tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "projects/catalog.hpp"
#include "support/test_support.hpp"

namespace tamlix::projects {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// An alias is the lower-cased name with dashes and underscores turned into spaces, and nullopt
// means the name is too common or too short to point at one project. Length is counted in
// characters: "Café" passes with 4, while "abc" does not.
TEST(CatalogWords, FolderAliases) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Garden-Planner", "garden planner"},
      {"api", std::nullopt},          // generic
      {"app", std::nullopt},          // generic and short
      {"abc", std::nullopt},          // under 4 characters
      {"Café", "café"},               // 4 characters, 5 bytes
      {"Notes", std::nullopt},        // a screen word
      {"youtube", std::nullopt},      // a site
      {"Google_Drive", std::nullopt}, // a site of two words
      {"My Tool", "my tool"},         // two words, even generic ones
      {"build-log", "build log"},
      {"MoonLander2", "moonlander2"},
      {"---", std::nullopt},
  };
  for (const auto& [name, alias] : cases) EXPECT_EQ(folder_aliases(name), alias) << name;
}

// The names are matched whole and ignoring case, so "Node_Modules" is skipped while "builds" is
// kept.
TEST(CatalogWords, SkippedNamesAndPathKeys) {
  const std::vector<std::pair<std::string, bool>> skipped = {
      {".git", true},     {"Node_Modules", true}, {"Library", true}, {"_archive", true},
      {"DerivedData", true}, {"src", false},      {"garden", false}, {"builds", false}};
  for (const auto& [name, want] : skipped) EXPECT_EQ(skipped_dir(name), want) << name;

  // Backslashes become slashes and trailing slashes go, however many there are. The root "/"
  // therefore becomes an empty key.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"/a/b/", "/a/b"}, {"C:\\x\\y\\", "C:/x/y"}, {"/a//", "/a"}, {"/", ""}, {"/a/b", "/a/b"}};
  for (const auto& [path, key] : keys) EXPECT_EQ(slash_path(path), key) << path;
}

TEST(CatalogWalk, FindsChildFoldersIgnoringCaseAndKnowsProjects) {
  TempDir tmp;
  fs::create_directories(tmp / "code");
  fs::create_directories(tmp / "documents/github");
  write_file(tmp / "Sites", "a file, not a folder");
  // The answer carries the name as it stands on disk ("code"), not as it was asked for ("Code").
  EXPECT_EQ(find_child_folder(tmp.path(), "Code"), tmp / "code");
  auto docs = find_child_folder(tmp.path(), "Documents");
  ASSERT_TRUE(docs);
  EXPECT_EQ(find_child_folder(*docs, "GitHub"), tmp / "documents/github");
  EXPECT_EQ(find_child_folder(tmp.path(), "sites"), std::nullopt) << "a file is no folder";
  EXPECT_EQ(find_child_folder(tmp.path(), "repos"), std::nullopt);
  EXPECT_EQ(find_child_folder(tmp / "missing", "code"), std::nullopt);

  // One kind of marker each: a .git folder, a known file name, and a name known by its ending. p4
  // has a file that marks nothing.
  fs::create_directories(tmp / "p1/.git");
  write_file(tmp / "p2/pubspec.yaml", "");
  fs::create_directories(tmp / "p3/Game.xcodeproj");
  write_file(tmp / "p4/notes.txt", "");
  EXPECT_TRUE(project_markers(tmp / "p1"));
  EXPECT_TRUE(project_markers(tmp / "p2"));
  EXPECT_TRUE(project_markers(tmp / "p3"));
  EXPECT_FALSE(project_markers(tmp / "p4"));
  EXPECT_FALSE(project_markers(tmp / "nowhere"));
}

// An owner's home with HQ, its registry, projects folder and pages, code
// folders and the data folder.
struct Office {
  // Members are built in this order and destroyed in reverse: the paths need tmp, and the
  // environment is put back before the folder goes. HOME and XDG_DATA_HOME are set before the
  // constructor's body runs.
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path hq = home / "HQ";
  fs::path data = home / ".local/share/com.tamlix.app";
  test::ScopedEnv home_env{"HOME", home.string()};
  test::ScopedEnv data_env{"XDG_DATA_HOME", (home / ".local/share").string()};
  test::ScopedEnv config_env{"TAMLIX_CONFIG_DIR", std::nullopt};

  Office() {
    fs::create_directories(data);
    // QUEUE.md and ASKS.md together make a folder an HQ; the same pair keeps code/hq-copy out of
    // the catalog below.
    write_file(hq / "QUEUE.md", "");
    write_file(hq / "ASKS.md", "");
    // {0} is the home and {1} is HQ. Only the first row may reach the catalog: the others are
    // archived, HQ itself, outside the home, or without a path.
    const std::string registry = fmt::format(
        "## Active\n"
        "| Name | Slug | Path | Status | Build-log | Page |\n"
        "|---|---|---|---|---|---|\n"
        "| Garden Planner (web) | `garden` | {0}/Work/garden-app | Active | build-log.html | http://localhost:3000 |\n"
        "| Old Thing | `old-thing` | {0}/Work/old-thing | Archived 2026-09-21 | - | - |\n"
        "| Headquarters | `hq-itself` | {1}/ | Active | - | - |\n"
        "| App | `app` | /srv/app | Active | - | - |\n"
        "| Unplaced | `unplaced` | - | Backlog | - | - |\n",
        home.string(), hq.string());
    write_file(hq / "Teams/REGISTRY.md", registry);
    // Of these three only Bird-Watch becomes an entry: node_modules is a dependency folder and
    // "tmp" is too short a name.
    fs::create_directories(hq / "Projects/Bird-Watch");
    fs::create_directories(hq / "Projects/node_modules");
    fs::create_directories(hq / "Projects/tmp");
    // Only garden-plan.HTML is offered as a page. The index and the build log are left out,
    // Stars.txt is not HTML, and the capital letters of the ending do not matter.
    write_file(hq / "index.html", "");
    write_file(hq / "build-log.html", "");
    write_file(hq / "garden-plan.HTML", "");
    write_file(hq / "Stars.txt", "");
    // The registry row's folder has to exist. Old Thing's folder is never made.
    fs::create_directories(home / "Work/garden-app");

    // Code folders, found ignoring case.
    fs::create_directories(home / "code/Garden-Planner/.git");
    // A real project by its package.json, but "api" is too general a name to list.
    write_file(home / "code/api/package.json", "{}");
    // A project one level further down: clients has no marker of its own, so the walk goes on into
    // it.
    write_file(home / "code/clients/Moon-Lander/Cargo.toml", "");
    write_file(home / "code/clients/notes.txt", "");
    write_file(home / "code/hq-copy/QUEUE.md", "");
    write_file(home / "code/hq-copy/ASKS.md", "");
    // A README is enough to make Star-Map below a project, so this folder would be listed too if
    // it did not look like an HQ.
    write_file(home / "code/hq-copy/README.md", "");
    write_file(home / "code/node_modules/Left-Pad/package.json", "");
    write_file(home / "documents/github/Star-Map/README.md", "");
    // A link out of the home folder is not followed.
    write_file(tmp / "outside/Secret-Plans/README.md", "");
    fs::create_directory_symlink(tmp / "outside/Secret-Plans", home / "code/Secret-Plans");
    // Hidden and Library folders, offered as session folders.
    fs::create_directories(home / "Library/Caches/Cache-Project");
    fs::create_directories(home / ".config/Hidden-Project");
  }

  core::HqFolders folders() const { return {hq.string(), home, data}; }
};

struct Row {
  std::string name, path, source;
  bool operator==(const Row&) const = default;
};

// Reduces the kept JSON to rows that can be compared in order. The size check holds each entry to
// name, path and source, so aliases, pages and build logs are not written to the file.
std::vector<Row> rows_of(const nlohmann::ordered_json& catalog) {
  std::vector<Row> rows;
  for (const auto& e : catalog["entries"]) {
    EXPECT_EQ(e.size(), 3u);
    rows.push_back({e["name"], e["path"], e["source"]});
  }
  return rows;
}

TEST(Catalog, KeepsTheOwnersFoldersOnceWithTheirSources) {
  Office o;
  // Eight folders go in and one entry comes out. Garden-Planner is given twice and also lies under
  // code. The rest are in a Library or hidden folder, are the data folder or HQ, do not exist, or
  // lie outside the home.
  const std::vector<std::string> sessions = {
      (o.home / "code/Garden-Planner").string(),  // also under a code folder
      (o.home / "Library/Caches/Cache-Project").string(),
      (o.home / ".config/Hidden-Project").string(),
      o.data.string(),
      o.hq.string(),
      (o.home / "gone/Old-Session").string(),
      "/etc/Outside-Home",
      (o.home / "code/Garden-Planner").string(),  // a repeat
  };
  const CatalogCounts counts = keep_catalog(o.folders(), sessions, std::chrono::seconds(5));
  EXPECT_TRUE(counts.kept);

  const auto kept = nlohmann::ordered_json::parse(test::read_all(o.data / "catalog.json"));
  ASSERT_TRUE(kept.is_object());
  // ordered_json keeps the keys in the file's own order, so begin() is the first key written.
  EXPECT_EQ(kept.begin().key(), "built_at");
  EXPECT_GT(kept["built_at"].get<std::int64_t>(), 1'700'000'000);
  const std::string h = o.home.string();
  // Order matters here, as the sources follow one another. The registry's Garden Planner and the
  // code folder Garden-Planner share an alias but not a path, so both stay. The second is marked
  // "sessions" because session folders are taken before the code walk.
  const std::vector<Row> want = {
      {"Garden Planner", h + "/Work/garden-app", "registry"},
      {"Bird-Watch", h + "/HQ/Projects/Bird-Watch", "hq"},
      {"garden-plan", h + "/HQ/garden-plan.HTML", "hq-page"},
      {"Garden-Planner", h + "/code/Garden-Planner", "sessions"},
      {"Moon-Lander", h + "/code/clients/Moon-Lander", "code"},
      {"Star-Map", h + "/documents/github/Star-Map", "code"},
  };
  EXPECT_EQ(rows_of(kept), want);
  EXPECT_EQ(counts.registry, 1u);
  EXPECT_EQ(counts.hq, 1u);
  EXPECT_EQ(counts.pages, 1u);
  // Moon-Lander and Star-Map. Garden-Planner was already taken as a session folder and is not
  // counted again.
  EXPECT_EQ(counts.code, 2u);
  EXPECT_EQ(counts.sessions, 1u);
  // Looked for in the raw text, since parsing loses the spacing.
  EXPECT_NE(test::read_all(o.data / "catalog.json").find("\n  \"entries\": ["), std::string::npos)
      << "two-space indentation";
}

TEST(Catalog, EntriesCarryAliasesPagesAndBuildLogs) {
  Office o;
  const auto entries = scan_catalog(o.hq, o.home, o.data, {}, CatalogClock::now() + std::chrono::seconds(5));
  ASSERT_GE(entries.size(), 3u);
  const CatalogEntry& row = entries[0];
  EXPECT_EQ(row.kind, CatalogKind::registry);
  // In order: the registry's slug, its name without the part in brackets, and the folder's name
  // garden-app as words.
  EXPECT_EQ(row.aliases, (std::vector<std::string>{"garden", "garden planner", "garden app"}));
  EXPECT_EQ(row.page, "http://localhost:3000");
  EXPECT_EQ(row.build_log, "build-log.html");
  EXPECT_EQ(entries[1].aliases, std::vector<std::string>{"bird watch"});
  // A page entry is its own page. In memory its kind is plain hq; the kept file tells it apart as
  // "hq-page".
  EXPECT_EQ(entries[2].page, (o.hq / "garden-plan.HTML").string());
  EXPECT_EQ(entries[2].kind, CatalogKind::hq);
}

TEST(Catalog, OnlyTheCodeWalkStopsAtTheDeadline) {
  Office o;
  const std::vector<std::string> sessions = {(o.home / "code/Garden-Planner").string()};
  // The deadline is already a second past. Moon-Lander and Star-Map, which only the code walk
  // finds, are missing. Garden-Planner is still there because it comes as a session folder.
  const auto entries = scan_catalog(o.hq, o.home, o.data, sessions, CatalogClock::now() - std::chrono::seconds(1));
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Garden Planner", "Bird-Watch", "garden-plan", "Garden-Planner"}));
}

// Each case passes one folder as the only session folder, in a home without registry, HQ pages or
// code folders, so the result is one entry or none.
TEST(Catalog, WalkedFoldersStayWithinTheOwnersOwnFolders) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  // HQ lies two levels down so that it has an ancestor inside the home, and Office-Space begins
  // with that ancestor's name. Comparing paths as plain text would wrongly take the one to be
  // inside the other.
  const fs::path hq = home / "Office/Main-Office";
  const fs::path data = home / "Tamlix-Data";
  struct Case {
    std::string folder;
    bool catalogued;
    bool make = true;
  };
  // One of the two HQ files is not enough to be taken for an HQ; both together are.
  write_file(home / "Half-Copy/QUEUE.md", "");
  write_file(home / "Full-Copy/QUEUE.md", "");
  write_file(home / "Full-Copy/ASKS.md", "");
  // "Office/../Office-Space" names a folder that is accepted under its plain path, yet it is
  // refused for its "..". LIBRARY shows that the Library rule ignores case.
  const std::vector<Case> cases = {
      {(home / "Office-Space").string(), true},
      {(home / "Office-Space").string() + "/", true},
      {(home / "Office").string(), false},  // an ancestor of HQ
      {hq.string(), false},
      {data.string(), false},
      {(data / "Data-Thing").string(), false},
      {(home / "Stuff/LIBRARY/Deep-Project").string(), false},
      {(home / ".hidden/Deep-Project").string(), false},
      {(home / "Office/../Office-Space").string(), false},
      {(tmp / "outside/Far-Project").string(), false},
      {(home / "Half-Copy").string(), true},
      {(home / "Full-Copy").string(), false},
      {(home / "Never-Made").string(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // Folders are made as their case is reached. Never-Made is not, to show that a missing folder
    // gives no entry.
    if (c.make) fs::create_directories(c.folder);
    const auto entries = scan_catalog(hq, home, data, {c.folder}, CatalogClock::now() + std::chrono::seconds(5));
    EXPECT_EQ(entries.size(), c.catalogued ? 1u : 0u);
  }
}

TEST(Catalog, TakesAtMost300ProjectsFromOneCodeFolder) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  // Three digits make the order of names the order of numbers, so the first 300 are 000 to 299 and
  // the last entry tells which five were left out. The generous deadline leaves the limit alone to
  // end the walk.
  for (int i = 0; i < 305; ++i) write_file(home / fmt::format("Projects/Project-{:03}/Makefile", i), "");
  fs::create_directories(home / "data");
  const auto entries = scan_catalog("", home, home / "data", {}, CatalogClock::now() + std::chrono::seconds(30));
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries.back().name, "Project-299");
}

TEST(Catalog, OnDemandBuildTakesSessionFoldersFromTheKeptFile) {
  Office o;
  // Elsewhere is not a code folder and the registry does not name it, so Tide-Tables can only come
  // in as a session folder from the kept file.
  fs::create_directories(o.home / "Elsewhere/Tide-Tables");
  const std::string tide = (o.home / "Elsewhere/Tide-Tables").string();
  auto has_tide = [&] {
    auto entries = read_catalog(o.data, o.hq, o.home);
    return std::any_of(entries.begin(), entries.end(), [&](const CatalogEntry& e) { return e.path == tide; });
  };
  EXPECT_FALSE(has_tide()) << "no catalog.json yet";
  // A file cut short must read as no session folders, not as a failure.
  write_file(o.data / "catalog.json", "{\"entries\": [");
  EXPECT_FALSE(has_tide()) << "not JSON";
  // The first entry has the right path but comes from the code walk. The second is a session entry
  // whose path is a number, which has to be passed over.
  write_file(o.data / "catalog.json",
             nlohmann::ordered_json{{"built_at", 1},
                                    {"entries",
                                     {{{"name", "x"}, {"path", tide}, {"source", "code"}},
                                      {{"name", "y"}, {"path", 7}, {"source", "sessions"}}}}}
                 .dump());
  EXPECT_FALSE(has_tide()) << "only session entries count";
  // Writes the file properly, with Tide-Tables as a session entry, and the same read then finds
  // it.
  keep_catalog(o.folders(), {tide}, std::chrono::seconds(5));
  EXPECT_TRUE(has_tide());
}

TEST(Catalog, PassUsesTheSettingsAndLogsAFailedWrite) {
  Office o;
  CatalogLoop loop;
  loop.folders = [&]() -> Result<core::HqFolders> { return o.folders(); };
  // Gives the registry project's own folder as a session folder, so the pass must drop it as a
  // repeat.
  loop.session_folders = [&](const core::HqFolders& f) {
    EXPECT_EQ(f.hq_root, o.hq.string());
    return std::vector<std::string>{(o.home / "Work/garden-app").string()};
  };
  auto counts = catalog_pass(loop);
  ASSERT_TRUE(counts);
  EXPECT_TRUE(counts->kept);
  // One registry row, one HQ folder, one page and three code projects make 6. Garden-Planner
  // counts as code here because no session names it.
  EXPECT_EQ(counts->total(), 6u) << "the registry folder is not listed twice";
  EXPECT_EQ(counts->sessions, 0u);

  // The data folder's place taken by a file: the catalog cannot be kept.
  const fs::path blocked = o.tmp / "blocked";
  write_file(blocked, "");
  loop.folders = [&]() -> Result<core::HqFolders> { return core::HqFolders{o.hq.string(), o.home, blocked}; };
  // Capture has to start before the pass, as the log lines go to stderr.
  testing::internal::CaptureStderr();
  counts = catalog_pass(loop);
  const std::string err = testing::internal::GetCapturedStderr();
  // A failed write is not a failed pass: the counts still come back and are logged, with kept
  // false.
  ASSERT_TRUE(counts);
  EXPECT_FALSE(counts->kept);
  EXPECT_NE(err.find("TAMLIX_DEBUG catalog: could not keep it ("), std::string::npos) << err;
  EXPECT_NE(err.find("TAMLIX_DEBUG catalog: 6 entries (registry 1, hq 1, pages 1, code 3, sessions 0)"),
            std::string::npos)
      << err;

  // Without the folders there is nothing to scan, so here the pass itself fails and gives no
  // counts.
  loop.folders = []() -> Result<core::HqFolders> { return fail("unknown path"); };
  EXPECT_FALSE(catalog_pass(loop));
}

}  // namespace
}  // namespace tamlix::projects
