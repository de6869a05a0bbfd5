/*
 * Checks changes to the project registry and lookups in it. set_status_in_text changes plain text,
 * rewrite_registry_file applies such a change to the file and starts again if the file moved
 * meanwhile, and set_project_status is tried both directly and as a command with its limits on
 * which files it may touch. core::rewrite_registry moves Path cells to a new HQ root, working on
 * text but looking at the disk. The last case turns slugs and paths into team names. A refused
 * change must leave the text or file as it was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "reports/commands.hpp"
#include "reports/registry.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_file;

// Rows are appended straight after the last line, so they belong to this table; any prose in
// between would cut them off.
constexpr std::string_view kHead =
    "# Project registry\n"
    "\n"
    "| Name | Slug | Path | Status |\n"
    "|---|---|---|---|\n";

TEST(SetStatusText, ChangesTheStatusCellOfTheMatchingRows) {
  struct Case {
    std::string rows;  // after kHead
    std::string path;
    std::string status;
    std::string want;  // the rows after the change, or the refusal
    bool ok;
  };
  // Only the status word is replaced: a note after a dash or in brackets stays, while loose words
  // such as "since May" are dropped. The changed cell gets one space on each side, so "|Backlog
  // (waiting on art)|" becomes "| Active (waiting on art) |". Paths match without outer spaces or
  // backticks, and rows sharing a path all change. The two statuses are matched with their case,
  // and a row that is too short is refused, not filled up.
  const std::vector<Case> cases = {
      {"| Site | `site` | /p/site | Active \u2014 M1 done |\n", "/p/site", "Backlog",
       "| Site | `site` | /p/site | Backlog \u2014 M1 done |\n", true},
      {"| Site | `site` | /p/site | Active since May |\n", " /p/site ", "Backlog",
       "| Site | `site` | /p/site | Backlog |\n", true},
      {"| Site | `site` | /p/site |Backlog (waiting on art)|\n", "/p/site", "Active",
       "| Site | `site` | /p/site | Active (waiting on art) |\n", true},
      {"| Site | `site` | `/p/site` | Backlog |\n| Other | `o` | /p/other | Backlog |\n", "/p/site", "Active",
       "| Site | `site` | `/p/site` | Active |\n| Other | `o` | /p/other | Backlog |\n", true},
      {"| A | `a` | /p/x | Backlog |\n| B | `b` | /p/x | Backlog |", "/p/x", "Active",
       "| A | `a` | /p/x | Active |\n| B | `b` | /p/x | Active |", true},
      {"| Site | `site` | /p/site | Active |\n", "/p/site", "Archived",
       "Tamlix may only set Status to one of [\"Active\", \"Backlog\"] (got \"Archived\"). Archiving moves a "
       "directory and belongs to the librarian, not this app.",
       false},
      {"| Site | `site` | /p/site | Active |\n", "/p/site", "active",
       "Tamlix may only set Status to one of [\"Active\", \"Backlog\"] (got \"active\"). Archiving moves a "
       "directory and belongs to the librarian, not this app.",
       false},
      {"| Site | `site` | /p/site | Active |\n", "/p/elsewhere", "Backlog", "no registry row has Path /p/elsewhere",
       false},
      {"| Site | `site` | /p/site |\n", "/p/site", "Backlog", "row for /p/site is short a Status cell", false},
      {"| Site | `site` | /p/site | \n", "/p/site", "Backlog", "row for /p/site is short a Status cell", false},
  };
  for (const Case& c : cases) {
    auto got = set_status_in_text(std::string(kHead) + c.rows, c.path, c.status);
    ASSERT_EQ(got.has_value(), c.ok) << c.rows << (got ? *got : got.error());
    // A missing final line end stays missing, so the whole text is compared and not just the
    // changed row.
    if (c.ok) EXPECT_EQ(*got, std::string(kHead) + c.want);
    else EXPECT_EQ(got.error(), c.want);
  }

  // Without a Status column the change is refused with its own message; no column is added.
  auto no_status = set_status_in_text("| Name | Path |\n|---|---|\n| A | /p/a |\n", "/p/a", "Active");
  ASSERT_FALSE(no_status);
  EXPECT_EQ(no_status.error(), "the table holding /p/a has no Status column");

  // A row outside any table, or in a table broken by prose, is no row.
  auto broken = set_status_in_text(std::string(kHead) + "prose\n| S | `s` | /p/s | Active |\n", "/p/s", "Backlog");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "no registry row has Path /p/s");

  // Windows line ends are read and written back as "\n".
  EXPECT_EQ(set_status_in_text("| Path | Status |\r\n|---|---|\r\n| /p/a | Active |\r\n", "/p/a", "Backlog").value(),
            "| Path | Status |\n|---|---|\n| /p/a | Backlog |\n");
}

class RegistryFile : public testing::Test {
 protected:
  void SetUp() override { write_file(file, std::string(kHead) + "| Site | `site` | /p/site | Active \u2014 M1 |\n"); }
  core::FileBelow below() const { return core::FileBelow{hq, "Teams/REGISTRY.md"}; }
  // Lists whatever is in the registry's folder, so a temporary or lock file left beside it would
  // show up. The listing has no fixed order, which doesn't matter while at most one name is
  // expected.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(hq / "Teams")) names.push_back(entry.path().filename().string());
    return names;
  }

  // Members are built in the order they are declared, and each path here starts from the one
  // before it, so the order must stay.
  TempDir tmp;
  fs::path hq = tmp / "HQ";
  fs::path file = hq / "Teams" / "REGISTRY.md";
};

TEST_F(RegistryFile, SetsTheStatusAndLeavesNoTemporaryOrLockBehind) {
  ASSERT_TRUE(set_project_status(below(), "/p/site", "Backlog"));
  EXPECT_EQ(read_all(file), std::string(kHead) + "| Site | `site` | /p/site | Backlog \u2014 M1 |\n");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"REGISTRY.md"});

  // The status it already has: the file is not written again.
  struct stat before {};
  ::stat(file.c_str(), &before);
  ASSERT_TRUE(set_project_status(below(), "/p/site", "Backlog"));
  struct stat after {};
  ::stat(file.c_str(), &after);
  // Renaming a new file over the old one would give it another inode number, so an equal number
  // shows that no such replacement took place.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(RegistryFile, RefusalsLeaveTheFileAsItWas) {
  const std::string was = read_all(file);
  // The first pair has a status that may not be set, the second a path that no row holds.
  for (auto [path, status] : {std::pair{"/p/site", "Archived"}, std::pair{"/p/none", "Active"}}) {
    EXPECT_FALSE(set_project_status(below(), path, status));
    EXPECT_EQ(read_all(file), was);
  }
  fs::remove(file);
  auto missing = set_project_status(below(), "/p/site", "Active");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with(file.string() + ": No such file or directory")) << missing.error();
  // A change to a missing file must neither create it nor leave a lock behind.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(RegistryFile, ARowAppendedBetweenReadAndWriteSurvives) {
  // A kit script appends a row (without the lock) while the change is worked out.
  const std::string added = "| New | `new` | /p/new | Active |\n";
  int calls = 0;
  auto change = [&](const std::string& text) -> Result<std::string> {
    // The append comes after the text was read, so on the first call `text` is already out of
    // date. The second call gets the text with the new row and adds nothing, which lets the write
    // go through.
    if (calls++ == 0) test::write_all(file, read_all(file) + added);
    return set_status_in_text(text, "/p/site", "Backlog");
  };
  ASSERT_TRUE(rewrite_registry_file(below(), change));
  EXPECT_EQ(calls, 2) << "the text that moved is changed again";
  // Both changes are in the file: the new status and the row that was added meanwhile.
  EXPECT_EQ(read_all(file), std::string(kHead) + "| Site | `site` | /p/site | Backlog \u2014 M1 |\n" + added);

  // A file that never holds still is refused, not overwritten.
  const std::string before = read_all(file);
  int n = 0;
  auto restless = [&](const std::string& text) -> Result<std::string> {
    // Each call writes the starting text plus one row with a new number, R0, then R1 and so on, so
    // the file never matches what was last read.
    test::write_all(file, before + fmt::format("| R{} | `r{}` | /p/r{} | Active |\n", n, n, n));
    ++n;
    return set_status_in_text(text, "/p/site", "Active");
  };
  auto refused = rewrite_registry_file(below(), restless);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("kept changing"), std::string::npos) << refused.error();
  // The site's row was on Backlog, so finding it on Active would mean that a refused change was
  // written after all.
  EXPECT_EQ(read_all(file).find("| Site | `site` | /p/site | Active"), std::string::npos);
}

class SetProjectStatusCommand : public testing::Test {
 protected:
  void SetUp() override {
    register_reports_commands(table);
    // The command takes the HQ root from these settings, so they must be on disk before the first
    // call.
    write_file(data / "settings.json",
               core::json::dump_compact(core::json::Json{{"hq_root", hq.string()}, {"tamlix_root", "/srv/code"}, {"theme", "dark"}}));
    write_file(hq / "Teams" / "REGISTRY.md", std::string(kHead) + "| Site | `site` | /p/site | Active |\n");
  }
  // Goes through the command table, so the argument names and the JSON answer are tested along
  // with the change itself.
  Result<std::string> call(const std::string& registry, const std::string& status) {
    core::Call c;
    c.name = "set_project_status";
    c.args = core::json::Json{{"registryPath", registry}, {"projectPath", "/p/site"}, {"status", status}};
    const core::RegisteredCommand* command = table.find("set_project_status");
    if (!command) return core::fail("no command set_project_status");
    return command->body(c);
  }

  // tmp comes first because the environment values and paths below are made from it. Members are
  // destroyed in reverse, so the environment objects go before the folder they point into.
  TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path() / "share").string()};
  // Given no value, so that settings from the shell running the tests don't lead to another data
  // folder.
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  test::ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  fs::path data = tmp.path() / "share" / "com.tamlix.app";
  fs::path hq = tmp.path() / "HQ";
  core::CommandTable table;
};

TEST_F(SetProjectStatusCommand, ChangesARegistryInHqAndRefusesOnesElsewhere) {
  ASSERT_NE(table.find("set_project_status"), nullptr);
  EXPECT_EQ(table.find("set_project_status")->runs, core::Runs::pool);
  // Success carries no value, which the command answers as JSON null.
  EXPECT_EQ(call((hq / "Teams" / "REGISTRY.md").string(), "Backlog").value(), "null");
  EXPECT_NE(read_all(hq / "Teams" / "REGISTRY.md").find("| /p/site | Backlog |"), std::string::npos);

  const fs::path outside = tmp / "elsewhere" / "REGISTRY.md";
  write_file(outside, std::string(kHead) + "| Site | `site` | /p/site | Active |\n");
  // The link sits inside HQ while its target is outside, so comparing the start of the path alone
  // would let it through.
  fs::create_symlink(tmp / "elsewhere", hq / "out");
  // These are three spellings of the same outside file: its plain path, the way through the link,
  // and the way out with "..".
  for (const fs::path& given : {outside, hq / "out" / "REGISTRY.md", hq / ".." / "elsewhere" / "REGISTRY.md"}) {
    auto refused = call(given.string(), "Backlog");
    ASSERT_FALSE(refused) << given;
    EXPECT_NE(refused.error().find("is outside HQ and the data folder"), std::string::npos) << refused.error();
  }
  EXPECT_EQ(read_all(outside), std::string(kHead) + "| Site | `site` | /p/site | Active |\n");
}

TEST(RewriteRegistry, MovesPathCellsIntoTheNewRootOnlyWhereThatIsSafe) {
  TempDir tmp;
  const fs::path old_root = tmp / "old" / "HQ", new_root = tmp / "new" / "HQ";
  fs::create_directories(new_root / "projects" / "site");
  // The folder does exist, so the pipe in its name is the only ground for leaving that cell alone.
  fs::create_directories(new_root / "projects" / "a|b");
  fs::create_directories(tmp / "real");
  fs::create_symlink(tmp / "real", new_root / "linked");
  // The app folder can be reached through the link, so that cell stays because of the link and not
  // because the folder is missing.
  fs::create_directories(tmp / "real" / "app");
  const std::string o = old_root.string(), n = new_root.string();
  struct Case {
    std::string cell;
    std::string want;
  };
  // Backticks and bold marks around a path are kept when it moves, while a slash at its end is
  // dropped.
  const std::vector<Case> cases = {
      {o + "/projects/site", n + "/projects/site"},
      {"`" + o + "/projects/site/`", "`" + n + "/projects/site`"},
      {"**" + o + "/projects/site**", "**" + n + "/projects/site**"},
      {o + "/projects/gone", o + "/projects/gone"},                // no such folder in the new HQ
      {o + "/linked/app", o + "/linked/app"},                      // reached through a link
      {"`" + o + "/projects/a|b`", "`" + o + "/projects/a|b`"},   // a pipe would split the cell
      {o + "/../HQ/projects/site", o + "/../HQ/projects/site"},   // a ".." part
      {"/srv/projects/site", "/srv/projects/site"},                 // outside the old HQ
      {"projects/site", "projects/site"},                           // not absolute
  };
  for (const Case& c : cases) {
    // The Notes cell holds an old path that could be moved as well. It must stay, because only the
    // Path column is rewritten.
    const std::string text = "| Name | Path | Notes |\n|---|---|---|\n| S | " + c.cell + " | " + o + "/projects/site |\n";
    const auto got = core::rewrite_registry(text, o, n);
    EXPECT_EQ(got.text, "| Name | Path | Notes |\n|---|---|---|\n| S | " + c.want + " | " + o + "/projects/site |\n")
        << c.cell;
    // A changed cell is reported as one change and an untouched one as none.
    EXPECT_EQ(got.changes.size(), c.cell == c.want ? 0u : 1u) << c.cell;
  }
  // A new root whose name holds a pipe is never written into a row.
  const fs::path piped = tmp / "new|x" / "HQ";
  // The target folder is created so that only the pipe in the root can stop the move.
  fs::create_directories(piped / "projects" / "site");
  const std::string row = "| Path |\n|---|\n| " + o + "/projects/site |";
  EXPECT_EQ(core::rewrite_registry(row, o, piped.string()).text, row);
  // No Path column, prose, and roots inside each other are left alone.
  const std::string other = "| Home |\n|---|\n| " + o + "/projects/site |\n" + o + "/projects/site\n";
  EXPECT_EQ(core::rewrite_registry(other, o, n).text, other);
  // The new root lies inside the old one, so a moved path would still be under the old root.
  EXPECT_EQ(core::rewrite_registry(row, o, o + "/inner").text, row);
  // An empty old root matches no path, not every path.
  EXPECT_EQ(core::rewrite_registry(row, "", n).text, row);
}

TEST(RegistryLookups, NamesAndPaths) {
  const std::string text =
      "# Teams\n"
      "- Merged: `old` -> `mid` (2026-01-02; folded)\n"
      "- Merged: `mid` -> `new` (2026-02-03; folded again)\n"
      "| Name | Slug | Path |\n"
      "|---|---|---|\n"
      "| `Middle (legacy)` | `mid` | /p/mid/ |\n"
      "| | `new` | /p/new |\n"
      "| New Team | `new` | `/p/new` |\n"
      "| Nameless | | /p/x |\n"
      "## Other\n"
      "| Slug | Path |\n"
      "|---|---|\n"
      "| `bare` | /p/bare |\n";
  struct Case {
    std::string wanted;
    LookupBy by;
    std::optional<std::string> name;
  };
  // A slug is first taken through one merge note: "old" leads to "mid", whose row gives "Middle"
  // once the backticks and "(legacy)" are gone, and the note from "mid" to "new" is not followed
  // further. Asking for "mid" itself gives "New Team", although "mid" still has a row. Paths match
  // whatever number of slashes they end in. "bare" has a row, but its table has no Name column, so
  // there is no name to give.
  const std::vector<Case> cases = {
      {"old", LookupBy::key, "Middle"},  // one merge step only
      {"mid", LookupBy::key, "New Team"},
      {"new", LookupBy::key, "New Team"},  // the empty name goes on to the next row
      {"bare", LookupBy::key, std::nullopt},
      {"nope", LookupBy::key, std::nullopt},
      {"/p/mid", LookupBy::path, "Middle"},
      {"/p/new///", LookupBy::path, "New Team"},
      {"/p/bare", LookupBy::path, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(registry_team_lookup(text, c.wanted, c.by), c.name) << c.wanted;

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Pairs come in the order of the file, with repeated ones kept. Backticks are removed, but the
  // slash at the end of /p/mid/ stays. The row for /p/x is left out because it has no slug, while
  // a table without names still counts.
  EXPECT_EQ(registry_paths(text),
            (Pairs{{"/p/mid/", "mid"}, {"/p/new", "new"}, {"/p/new", "new"}, {"/p/bare", "bare"}}));
}

}  // namespace
}  // namespace tamlix::reports
