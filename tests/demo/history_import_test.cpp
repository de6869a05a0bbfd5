// The session readers and the history scan over real session stores laid out
// in a test home: Viviro project folders and Codex rollout files.
#include "demo/history_import.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/settings.hpp"
#include "demo/session_readers.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::demo;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

// Half a minute ahead, so that only a reader's own limits, and not the clock, can cut these small
// scans short.
Deadline far() { return std::chrono::steady_clock::now() + std::chrono::seconds(30); }

// The doubled braces are how fmt writes a single one. The path goes in unescaped, so a folder name
// with a quote or backslash would make the line invalid JSON.
std::string viviro_line(const std::string& cwd) { return fmt::format(R"({{"type":"user","cwd":"{}"}})", cwd) + "\n"; }
// Codex keeps `cwd` one level down, under `payload`, where a Viviro line has it at the top.
std::string codex_line(const std::string& cwd) {
  return fmt::format(R"({{"type":"session_meta","payload":{{"cwd":"{}"}}}})", cwd) + "\n";
}

// A test home with both agents' stores and the program's own folders.
struct Home {
  // Declared first because the paths below are built from it, and so destroyed last, after
  // everything that points into it.
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path hq = home / "HQ";
  fs::path data = home / ".local/share/com.tamlix.app";
  fs::path viviro = home / ".viviro/projects";
  fs::path codex = home / ".codex/sessions";
  // Makes only the HQ and the data folder. The two stores appear when a session is first written,
  // so a test that writes none has a home without either.
  Home() {
    fs::create_directories(hq);
    fs::create_directories(data);
  }
  // The values are matched by position, so their order has to follow the fields of `HistoryRoots`;
  // the HQ goes in as text, the others as paths.
  core::HistoryRoots roots() const { return {home, hq.string(), data, viviro, codex}; }
  fs::path folder(const std::string& rel) const {
    fs::create_directories(home / rel);
    return home / rel;
  }
  // One Viviro session in `cwd`, its file dated `secs`.
  void viviro_session(const fs::path& cwd, const std::string& name, std::int64_t secs) const {
    // The store's folder name is worked out from `cwd`, as the readers expect. The time is set
    // after the write, which would otherwise leave it at now.
    const fs::path file = viviro / viviro_folder_name(cwd.string()) / (name + ".jsonl");
    write_file(file, viviro_line(cwd.string()));
    set_mtime(file, secs);
  }
  // `day` is the store's folder path, such as "2026/09/02". A second line without a `cwd` follows
  // the first, so each file has more than one line.
  void codex_session(const fs::path& cwd, const std::string& day, const std::string& name, std::int64_t secs) const {
    const fs::path file = codex / day / ("rollout-" + name + ".jsonl");
    write_file(file, codex_line(cwd.string()) + R"({"more":1})" "\n");
    set_mtime(file, secs);
  }
};

// The pointer leads into `scan` and is good only while that scan lives; it is null when no
// candidate has the name.
const core::HistoryCandidate* named(const core::HistoryScan& scan, const std::string& name) {
  for (const auto& c : scan.candidates)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

TEST(SessionReaders, FirstCwdTakesTheFirstUsableLine) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // A broken line is passed over even if it contains the word `cwd`, and so is an empty value. A
  // top-level `cwd` of the wrong type still hides the one under `payload`, which is why the fifth
  // case finds nothing. A CR at the line's end does no harm.
  const Case cases[] = {
      {"{\"cwd\":\"/a\"}\n{\"cwd\":\"/b\"}", "/a"},
      {"no json \"cwd\" here\n{\"cwd\":\"/b\"}\r\n", "/b"},
      {"{\"cwd\":\"\"}\n{\"cwd\":\"/c\"}", "/c"},
      {"{\"payload\":{\"cwd\":\"/p\"}}", "/p"},
      {"{\"cwd\":5,\"payload\":{\"cwd\":\"/p\"}}", std::nullopt},
      {"[\"cwd\"]\n{\"x\":1}", std::nullopt},
      {"{\"other\":\"/x\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_cwd(c.text), c.want) << c.text;
}

TEST(SessionReaders, FolderNamesEncodeEveryOtherCharacterAsOneDash) {
  // Slash, space and dot all become the same dash, so the name can't be turned back into a path
  // without looking at the folders that exist.
  EXPECT_EQ(viviro_folder_name("/Users/o/my app.beta"), "-Users-o-my-app-beta");
  // The é is two bytes in UTF-8 but gives one dash: characters are counted, not bytes.
  EXPECT_EQ(viviro_folder_name("/h/caf\xC3\xA9"), "-h-caf-");
}

TEST(SessionReaders, ViviroReadsTheNewestThreeFilesOnly) {
  Home h;
  const fs::path shop = h.folder("code/shop");
  const fs::path dir = h.viviro / viviro_folder_name(shop.string());
  // Five files: the newest says nothing, the second names the folder.
  for (int i = 0; i < 5; ++i) {
    // File s0 is the newest at 1000, and each one after it is a second older, down to s4 at 996.
    const fs::path f = dir / fmt::format("s{}.jsonl", i);
    write_file(f, i == 1 ? viviro_line(shop.string()) : std::string("{\"type\":\"x\"}\n"));
    set_mtime(f, 1000 - i);
  }
  bool truncated = false;
  auto records = read_viviro_history(h.viviro, h.home, far(), truncated);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cwd, shop.string());
  EXPECT_EQ(records[0].sessions, 5u);
  // The time comes from s0, the newest file, although the folder's path was found in s1. The count
  // covers all five files, including those that were never opened.
  EXPECT_EQ(records[0].modified, 1000u);
  EXPECT_FALSE(truncated);

  // Only the fourth file names it: three tries use up, no record.
  for (int i = 0; i < 5; ++i)
    write_file(dir / fmt::format("s{}.jsonl", i), i == 3 ? viviro_line(shop.string()) : "{}\n");
  // Rewriting the files moved their times to now, so they are dated again. Only then is s3 the
  // fourth newest, just past the three that are tried.
  for (int i = 0; i < 5; ++i) set_mtime(dir / fmt::format("s{}.jsonl", i), 1000 - i);
  EXPECT_TRUE(read_viviro_history(h.viviro, h.home, far(), truncated).empty());
}

TEST(SessionReaders, AClearedViviroFolderIsDecodedFromItsName) {
  Home h;
  // This folder and the next, `code/my/app`, both encode to the same ending, "-code-my-app", so
  // the stored name alone can't tell them apart.
  h.folder("code/my-app");
  h.folder("code/my/app");
  const fs::path empty = h.viviro / (viviro_folder_name(h.home.string()) + "-code-my-app");
  fs::create_directories(empty);
  // With no session file to take a date from, the folder's own time becomes the record's, and the
  // session count is 0.
  set_mtime(empty, 777);
  bool truncated = false;
  auto records = read_viviro_history(h.viviro, h.home, far(), truncated);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cwd, (h.home / "code/my-app").string());  // the longer name wins
  EXPECT_EQ(records[0].sessions, 0u);
  EXPECT_EQ(records[0].modified, 777u);

  // With the longer name gone from disk, decoding falls back to the nested folders that still fit.
  fs::remove_all(h.home / "code/my-app");
  records = read_viviro_history(h.viviro, h.home, far(), truncated);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cwd, (h.home / "code/my/app").string());

  // A folder for a place outside home gives nothing.
  fs::remove_all(empty);
  // The name doesn't begin with the encoded home path, so there is nothing under home to decode it
  // to.
  fs::create_directories(h.viviro / "-opt-elsewhere");
  EXPECT_TRUE(read_viviro_history(h.viviro, h.home, far(), truncated).empty());
}

TEST(SessionReaders, CodexReadsNewestDaysFirstAndOnlyTheFirstLine) {
  Home h;
  const fs::path a = h.folder("a"), b = h.folder("b");
  h.codex_session(a, "2026/09/01", "old", 100);
  h.codex_session(b, "2026/09/02", "x", 200);
  h.codex_session(a, "2026/09/02", "y", 300);
  // Not a rollout, a later-line cwd, bad UTF-8, a first line over 512 KiB.
  write_file(h.codex / "2026/09/02/notes.jsonl", codex_line(a.string()));
  write_file(h.codex / "2026/09/02/rollout-late.jsonl", "{}\n" + codex_line(a.string()));
  write_file(h.codex / "2026/09/02/rollout-bad.jsonl", "{\"payload\":{\"cwd\":\"/\xff\"}}\n");
  // The `cwd` stands at the very start, but 600 KiB of padding puts the line over the limit, and
  // the file is dropped instead of being read from its beginning.
  write_file(h.codex / "2026/09/02/rollout-long.jsonl",
             "{\"payload\":{\"cwd\":\"" + a.string() + "\"},\"pad\":\"" + std::string(600 * 1024, 'x') + "\"}\n");
  bool truncated = false;
  auto records = read_codex_history(h.codex, far(), truncated);
  // Only the three real rollouts give records. The two from 09/02 come before the one from 09/01.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].modified, 300u);
  EXPECT_EQ(records[1].modified, 200u);
  EXPECT_EQ(records[2].cwd, a.string());
  // Each file stays a record of its own here, even though folder `a` has two; joining them is left
  // to the scan.
  for (const auto& r : records) EXPECT_EQ(r.sessions, 1u);
  EXPECT_FALSE(truncated);
}

TEST(SessionReaders, CodexStopsAtSixHundredFilesAndAtTheDeadline) {
  Home h;
  const fs::path a = h.folder("a");
  // `i % 28 + 1` spreads the files over days 01 to 28, so file 28 is back on day 01. No single day
  // has more than 22 files, which makes 600 a limit on the total.
  for (int i = 0; i < 601; ++i) write_file(h.codex / fmt::format("2026/01/{:02}/rollout-{}.jsonl", i % 28 + 1, i),
                                           codex_line(a.string()));
  bool truncated = false;
  EXPECT_EQ(read_codex_history(h.codex, far(), truncated).size(), 600u);
  EXPECT_TRUE(truncated);

  bool late = false;
  // The deadline has already passed on entry, so nothing is read, and the cut is still reported. A
  // fresh flag is used because `truncated` is already true.
  EXPECT_TRUE(read_codex_history(h.codex, std::chrono::steady_clock::now() - std::chrono::seconds(1), late).empty());
  EXPECT_TRUE(late);
}

TEST(HistoryScan, NothingThereFindsNothing) {
  Home h;
  const auto scan = scan_history_folders(h.roots(), "");
  EXPECT_TRUE(scan.candidates.empty());
  // These flags tell a missing store from an empty result: neither store folder exists in this
  // home.
  EXPECT_FALSE(scan.viviroFound);
  EXPECT_FALSE(scan.codexFound);
  EXPECT_EQ(scan.skippedOwn, 0u);
  EXPECT_EQ(scan.skippedOther, 0u);
  EXPECT_FALSE(scan.truncated);
}

TEST(HistoryScan, MergesGitRootsAndLeavesOutOwnAndHiddenSessions) {
  Home h;
  // Two working folders under one repository: their sessions should come out as one candidate at
  // `code/shop`.
  const fs::path web = h.folder("code/shop/web"), api = h.folder("code/shop/api");
  h.folder("code/shop/.git");
  h.viviro_session(web, "one", 500);
  h.codex_session(api, "2026/09/29", "two", 900);
  h.codex_session(api, "2026/09/29", "three", 800);
  // Own: HQ, inside HQ, the data folder, a repository holding HQ.
  h.folder("HQ/Teams");
  h.codex_session(h.hq, "2026/09/29", "own1", 10);
  h.codex_session(h.hq / "Teams", "2026/09/29", "own2", 10);
  h.codex_session(h.data, "2026/09/29", "own3", 10);
  // Other: home itself (even with a .git), dot-folders, Library, gone, relative, "..".
  h.folder(".git");
  // The `.git` made above must not turn home into a project, nor make it the root of the folders
  // below it. That is why `solo` is checked further down for not being a git folder.
  h.codex_session(h.home, "2026/09/28", "o1", 10);
  h.codex_session(h.folder(".config/x"), "2026/09/28", "o2", 10);
  h.codex_session(h.folder("Library/y"), "2026/09/28", "o3", 10);
  h.codex_session(h.home / "gone", "2026/09/28", "o4", 10);
  h.codex_session(fs::path("rel/path"), "2026/09/28", "o5", 10);
  // `code` does exist, so this path would resolve, but a path containing ".." is still left out.
  h.codex_session(h.home / "code/../code", "2026/09/28", "o6", 10);
  const fs::path solo = h.folder("solo");
  h.codex_session(solo, "2026/09/27", "s", 50);

  // The registry writes the path with a tilde and a trailing slash, and it has to match the plain
  // absolute path of `solo`.
  const auto scan = scan_history_folders(h.roots(), "| Name | Slug | Path | Status |\n|---|---|---|---|\n"
                                                    "| Solo | solo | ~/solo/ | Active |\n");
  EXPECT_TRUE(scan.viviroFound);
  EXPECT_TRUE(scan.codexFound);
  // The three own sessions are counted apart from the six others, o1 to o6, and neither kind
  // becomes a candidate.
  EXPECT_EQ(scan.skippedOwn, 3u);
  EXPECT_EQ(scan.skippedOther, 6u);
  ASSERT_EQ(scan.candidates.size(), 2u);
  // The most recently used folder comes first: `shop` at 900, then `solo` at 50.
  const auto& shop = scan.candidates[0];
  EXPECT_EQ(shop.path, (h.home / "code/shop").string());
  EXPECT_EQ(shop.name, "shop");
  EXPECT_TRUE(shop.isGit);
  // One session from `web` and two from `api`. The tool list names codex once, although it has two
  // of the three, and the last use is the latest of 500, 900 and 800.
  EXPECT_EQ(shop.sessions, 3u);
  EXPECT_EQ(shop.tools, (std::vector<std::string>{"codex", "viviro"}));
  EXPECT_EQ(shop.lastUsed, 900);
  EXPECT_FALSE(shop.registered);
  EXPECT_TRUE(scan.candidates[1].registered);
  EXPECT_FALSE(scan.candidates[1].isGit);

  // Without the .git the two working folders stand alone; and a repository
  // that holds HQ is never offered.
  fs::remove_all(h.home / "code/shop/.git");
  // Nothing but the missing `.git` has changed, so the grouping came from the repository and not
  // from the shared parent folder.
  const auto apart = scan_history_folders(h.roots(), "");
  EXPECT_NE(named(apart, "web"), nullptr);
  EXPECT_NE(named(apart, "api"), nullptr);
  EXPECT_EQ(named(apart, "shop"), nullptr);
}

TEST(HistoryScan, ARepositoryThatHoldsHqIsOwnWork) {
  Home h;
  const fs::path repo = h.folder("work");
  h.folder("work/.git");
  // Built by hand because `roots()` would give the usual HQ, and here the HQ has to lie inside the
  // repository. The session is in `work/src`, outside the HQ, and counts as own only through its
  // git root.
  const core::HistoryRoots roots{h.home, (repo / "HQ").string(), h.data, h.viviro, h.codex};
  fs::create_directories(repo / "HQ");
  h.codex_session(h.folder("work/src"), "2026/01/01", "r", 10);
  const auto scan = scan_history_folders(roots, "");
  EXPECT_TRUE(scan.candidates.empty());
  EXPECT_EQ(scan.skippedOwn, 1u);
}

TEST(HistoryScan, KeepsSixtyNewestCandidates) {
  Home h;
  // Times run from 1000 for p00 to 1060 for p60. The two-digit names let the checks below name the
  // first and last kept.
  for (int i = 0; i < 61; ++i)
    h.codex_session(h.folder(fmt::format("p{:02}", i)), "2026/02/01", std::to_string(i), 1000 + i);
  const auto scan = scan_history_folders(h.roots(), "");
  ASSERT_EQ(scan.candidates.size(), 60u);
  // The flag covers this limit on candidates as well, though all 61 session files were read.
  EXPECT_TRUE(scan.truncated);
  EXPECT_EQ(scan.candidates.front().name, "p60");
  EXPECT_EQ(scan.candidates.back().name, "p01");  // p00, the oldest, is dropped
}

TEST(HistoryScan, TheCommandOffersOnlyUnregisteredFolders) {
  IsolatedHome iso;
  const fs::path home = iso.tmp.path();
  const fs::path hq = home / "HQ";
  fs::create_directories(hq / "Teams");
  core::Settings settings = core::load_settings(iso.data, home);
  settings.hq_root = hq.string();
  // The command takes no arguments, so the HQ, and through it the registry, has to be saved in the
  // settings before it runs.
  ASSERT_TRUE(core::save_settings(iso.data, settings));
  write_file(hq / "Teams/REGISTRY.md",
             "| Name | Slug | Path | Status |\n|---|---|---|---|\n| Kept | kept | ~/kept | Active |\n");
  // Both folders get a session, so the scan finds both, and the registry is the one thing that
  // sets them apart.
  for (const char* name : {"kept", "fresh"}) {
    fs::create_directories(home / name);
    write_file(home / ".codex/sessions/2026/03/03" / (std::string("rollout-") + name + ".jsonl"),
               codex_line((home / name).string()));
  }
  // Both variables are unset so that the stores are looked for under the test home; values from
  // the surrounding shell would point the scan somewhere else.
  ScopedEnv codex_home("CODEX_HOME", std::nullopt);
  ScopedEnv viviro_home("VIVIRO_CONFIG_DIR", std::nullopt);
  auto scan = scan_agent_history();
  ASSERT_TRUE(scan) << scan.error();
  ASSERT_EQ(scan->candidates.size(), 2u);
  // The scan leaves behind the list of folders it offered, which this call asks about. The
  // registered folder is among the candidates but not on that list.
  EXPECT_TRUE(core::is_offered_folder((home / "fresh").string()));
  EXPECT_TRUE(core::is_offered_folder((home / "fresh").string() + "/"));
  EXPECT_FALSE(core::is_offered_folder((home / "kept").string()));

  // CODEX_HOME moves the store: an empty one finds nothing and offers nothing.
  ScopedEnv moved("CODEX_HOME", (home / "elsewhere").string());
  scan = scan_agent_history();
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_FALSE(scan->codexFound);
  // The same folder was offered a moment ago, so each scan replaces the earlier list instead of
  // adding to it.
  EXPECT_FALSE(core::is_offered_folder((home / "fresh").string()));
}
