/*
 * Checks how the project registry, a Markdown file, is read into groups of table rows and what is
 * worked out for each row. registry_table_rows splits the text by heading, and resolve_build_log
 * takes one of its rows and looks on disk for the build log. read_registry_file does both from a
 * file, so its rows arrive with build_log filled in. rebased works apart from these: from a path
 * cell, the HQ root and an optional move, it finds where a folder is now.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/registry.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(RegistryTables, GroupsTablesAndCells) {
  const std::string text =
      "# Project registry\r\n"
      "| Name | Slug |\r\n"
      "|:---|---:|\r\n"
      "| Top | `top` |\r\n"
      "## Active\n"
      "| Name | Slug | Path | Name |\n"
      "|---|---|---|---|\n"
      "| **A B** | `a|b` | `/nowhere/a` | Later |\n"
      "| Short |\n"
      "prose ends the table\n"
      "| Ignored | row |\n"
      "## No table\n"
      "| Head | Row |\n"
      "| x | y |\n"
      "## Eq\n"
      "| H |\n"
      "|===|\n"
      "| r |\n"
      "## Owned by another team   \n"
      "| Name |\n"
      "|---|\n"
      "| L |\n"
      "## Owned by another team too\n"
      "| Name |\n"
      "|---|\n"
      "| M |";
  const auto groups = registry_table_rows(text);
  // Rows above the first second-level heading form a group with an empty heading. "No table" and
  // "Eq" give no group, because a header counts only when a line of dashes follows it, and |===|
  // is not one.
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].heading, "");
  EXPECT_EQ(groups[0].rows.at(0).columns.at("Slug"), "`top`");
  EXPECT_FALSE(groups[0].rows.at(0).path_exists) << "no Path column";

  const auto& active = groups[1];
  EXPECT_EQ(active.heading, "Active");
  ASSERT_EQ(active.rows.size(), 2u) << "a line after prose without a header is ignored";
  const auto& a = active.rows[0];
  EXPECT_EQ(a.columns.at("Slug"), "`a|b`") << "a pipe inside backticks does not split";
  EXPECT_EQ(a.columns.at("Name"), "Later") << "the later of two same-named columns wins";
  EXPECT_EQ(a.path_exists, false);
  EXPECT_EQ(active.rows[1].columns.size(), 1u) << "missing cells are absent";
  // The table has a Path column but this row stops before it, so the path counts as not there.
  EXPECT_EQ(active.rows[1].path_exists, false);

  EXPECT_TRUE(groups[2].locked) << "trailing spaces after the heading still lock";
  EXPECT_EQ(groups[2].heading, "Owned by another team");
  // Only the exact heading locks a group; one more word and it stays open.
  EXPECT_FALSE(groups[3].locked);
  EXPECT_EQ(core::clean_cell(" `**Bold**` "), "Bold");
}

TEST(RegistryTables, BuildLogs) {
  TempDir tmp;
  const fs::path proj = tmp / "proj";
  write_file(proj / "logs/build.html", "log");
  write_file(proj / "docs/progress.html", "p");
  write_file(tmp / "bare/.keep", "");
  struct Case {
    std::string path;
    std::string cell;
    std::string source, status, note;
    std::string path_suffix;
    std::string discrepancy_part;
  };
  // A path in the cell is used, and text in brackets or after a dash becomes the note; "stub" in
  // it, in either case, sets the status. "N/A" and a lone dash count as empty, and then
  // docs/progress.html is tried. A named file that is missing is not replaced by
  // docs/progress.html, only reported along with it.
  const std::vector<Case> cases = {
      {proj.string(), "`logs/build.html`", "registry", "verified", "", "logs/build.html", ""},
      {proj.string(), "logs/build.html (redirect Stub)", "registry", "stub", "redirect Stub", "logs/build.html", ""},
      {proj.string(), "logs/build.html \u2014 the real one", "registry", "verified", "the real one", "logs/build.html", ""},
      {proj.string(), "gone.html", "registry", "missing", "", "", "docs/progress.html does exist"},
      {proj.string(), "N/A", "convention", "verified", "", "docs/progress.html", "Build-log cell is empty"},
      {proj.string(), "\u2013", "convention", "verified", "", "docs/progress.html", "Build-log cell is empty"},
      {(tmp / "bare").string(), "", "none", "none", "", "", ""},
  };
  for (const Case& c : cases) {
    const auto groups = registry_table_rows("| Path | Build-log |\n|---|---|\n| " + c.path + " | " + c.cell + " |\n");
    const BuildLog log = resolve_build_log(groups.at(0).rows.at(0));
    EXPECT_EQ(log.source, c.source) << c.cell;
    EXPECT_EQ(log.status, c.status) << c.cell;
    EXPECT_EQ(log.note, c.note) << c.cell;
    // Each string ends with an empty suffix, so the second half is needed: it demands an empty
    // path exactly when no suffix is expected.
    EXPECT_EQ(log.path.ends_with(c.path_suffix) && (c.path_suffix.empty() == log.path.empty()), true)
        << c.cell << " -> " << log.path;
    EXPECT_EQ(log.bytes.has_value(), !log.path.empty()) << c.cell;
    // An absent discrepancy is searched as an empty text, so it fails the check instead of
    // breaking the test.
    if (c.discrepancy_part.empty()) EXPECT_FALSE(log.discrepancy) << c.cell;
    else EXPECT_NE(log.discrepancy.value_or("").find(c.discrepancy_part), std::string::npos) << c.cell;
  }
}

TEST(RegistryTables, ReadingTheFile) {
  TempDir tmp;
  auto missing = read_registry_file(tmp / "REGISTRY.md");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with((tmp / "REGISTRY.md").string() + ": No such file or directory"))
      << missing.error();
  write_file(tmp / "REGISTRY.md", "| Path | Slug |\n|---|---|\n| " + tmp.path().string() + " | `x` |\n");
  auto groups = read_registry_file(tmp / "REGISTRY.md");
  ASSERT_TRUE(groups) << groups.error();
  const auto& row = groups->at(0).rows.at(0);
  EXPECT_EQ(row.path_exists, true);
  ASSERT_TRUE(row.build_log);
  // The table has no Build-log column and the folder holds no docs/progress.html, so there is
  // nothing to point to.
  EXPECT_EQ(row.build_log->source, "none");
}

TEST(RegistryTables, WhereAMovedFolderIsNow) {
  TempDir tmp;
  const fs::path hq = tmp / "new/HQ";
  fs::create_directories(hq / "Projects/site/app");
  fs::create_directories(hq / "teams/web");
  fs::create_directories(tmp / "still");
  // Both moves start at the same old root, but nothing exists at the target of `elsewhere`, so
  // that one gives no answer.
  const std::optional<MovedRoots> moved = MovedRoots{(tmp / "old/HQ").string(), hq.string()};
  const std::optional<MovedRoots> elsewhere = MovedRoots{(tmp / "old/HQ").string(), (tmp / "x").string()};
  struct Case {
    std::string cell;
    std::optional<MovedRoots> move;
    std::optional<std::string> want;
  };
  // With a move, the old root is swapped for the new one and the result must exist. Without one,
  // the part from "projects" on is looked up in the HQ, whatever its case:
  // old/HQ/projects/site/app is found as Projects/site/app. A folder still in its place, a path
  // with "..", a relative path and an empty cell give nothing.
  const std::vector<Case> cases = {
      {"`" + (tmp / "old/HQ/teams/web").string() + "`", moved, (hq / "teams/web").string()},
      {(tmp / "old/HQ/teams/web").string(), elsewhere, std::nullopt},
      {(tmp / "old/HQ/projects/site/app").string(), std::nullopt, (hq / "Projects/site/app").string()},
      {"/somewhere/else/projects/site", std::nullopt, (hq / "Projects/site").string()},
      {(hq / "teams/web").string(), moved, std::nullopt},
      {(tmp / "still").string(), std::nullopt, std::nullopt},
      {(tmp / "old/HQ/projects/../projects/site").string(), std::nullopt, std::nullopt},
      {"relative/projects/site", std::nullopt, std::nullopt},
      {"", moved, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rebased(c.cell, hq.string(), c.move), c.want) << c.cell;
  EXPECT_EQ(rebased("/a/projects/site", "", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tamlix::reports
