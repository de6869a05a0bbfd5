/*
 * Checks how the registry of projects is found below an HQ folder, read into rows and matched
 * against paths and folder names. One test writes registries to disk and reads them back directly,
 * the next goes through the read_registry command, and the last hands hand-made rows to the
 * matching functions. Those functions answer with an index into the row vector, so the order of
 * the rows is part of what is expected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "core/registry_text.hpp"
#include "reports/registry.hpp"
#include "projects/commands.hpp"
#include "projects/registry_rows.hpp"
#include "support/saved_hq.hpp"
#include "support/stuck_reads.hpp"
#include "support/test_support.hpp"

namespace tamlix::projects {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(RegistryRows, FindsTheRegistryAndReadsItsRows) {
  TempDir tmp;
  const fs::path hq = tmp / "HQ";
  fs::create_directories(tmp / "site");
  EXPECT_EQ(core::teams_dir(hq), hq / "Teams") << "no Teams folder";
  EXPECT_TRUE(read_registry_rows(hq).empty());

  // This table stands right in Teams but has no project rows, and Web's registry is empty. The
  // answer is still Design's Projects folder, because Design comes before Web by name, whatever
  // the order of writing.
  write_file(hq / "Teams/REGISTRY.md", "| Key |\n|---|\n| teams |\n");
  write_file(hq / "Teams/Web/Projects/REGISTRY.md", "");
  // Five data rows give three: the row whose slug is a dash and the one under the placeholder
  // heading are dropped, while another team's row is kept but locked.
  write_file(hq / "Teams/Design/Projects/REGISTRY.md",
             "## Active\n"
             "| Name | Slug | Path | Status | Build-log | URL | Page |\n"
             "|---|---|---|---|---|---|---|\n"
             "| **Site** | `site` | " + (tmp / "site").string() + "/ (moved) | **Active** since May | - | "
             "`http://x` | \u2014 |\n"
             "|  | `bare` | ~/code | \u00c9t\u00e9 2 |  |  |  |\n"
             "| No slug | - | /x | Active |  |  |  |\n"
             "## Empty / Placeholder folders\n"
             "| Name | Slug |\n|---|---|\n| Ghost | `ghost` |\n"
             "## Owned by another team\n"
             "| Project | Slug | Path |\n|---|---|---|\n| Theirs | `t` |  |\n");
  EXPECT_EQ(core::teams_dir(hq), hq / "Teams/Design/Projects") << "the first team by name";
  EXPECT_EQ(registry_team(hq), "Design");

  const auto rows = read_registry_rows(hq);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].slug, "site");
  EXPECT_EQ(rows[0].name, "**Site**") << "the name is taken as written";
  // The path loses its closing slash and the note in brackets; the key keeps the cell as written.
  EXPECT_EQ(rows[0].path, (tmp / "site").string());
  EXPECT_EQ(rows[0].key, (tmp / "site").string() + "/ (moved)");
  EXPECT_EQ(rows[0].status, "active");
  EXPECT_FALSE(rows[0].build_log);
  // The Page cell holds only a dash, so the URL cell stands in, without its backticks.
  EXPECT_EQ(rows[0].page, "http://x");
  EXPECT_EQ(rows[1].name, "(unnamed)");
  EXPECT_EQ(rows[1].key, "~/code");
  EXPECT_FALSE(rows[1].path) << "a path beginning with a tilde is no folder";
  // Only the first word of a status counts, in lower case, and that covers accented letters too.
  EXPECT_EQ(rows[1].status, "\u00e9t\u00e9");
  EXPECT_EQ(rows[2].name, "Theirs");
  EXPECT_TRUE(rows[2].locked);
  // With an empty Path cell the key falls back to the name, not to the slug `t`.
  EXPECT_EQ(rows[2].key, "Theirs");
}

// The page names the registry by its path: only a file in HQ or the data
// folder is read, never through a link, and a pipe in its place answers at once.
TEST(RegistryRows, TheCommandReadsOnlyARegistryInHq) {
  test::SavedHq saved;
  const fs::path& hq = saved.hq;
  const std::string table_text = "| Name | Slug | Path |\n|---|---|---|\n| Site | `site` | /srv/site |\n";
  core::CommandTable table;
  register_projects_commands(table, [](std::string_view, std::string_view) { return std::optional<std::string>(); });
  const auto read = [&](const fs::path& path) {
    return test::call_command(table, "read_registry", core::json::Json{{"path", path.string()}});
  };
  const fs::path file = hq / "Teams" / "REGISTRY.md";
  test::expect_only_hq_files_read(saved, read, "REGISTRY.md", table_text, file, "/etc/hosts");
  // Opening a named pipe to read normally waits for a writer, so a plain open would hang here.
  test::make_fifo(file);
  auto pipe = test::answer_of([&] { return read(file); }, {file});
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), (fs::canonical(hq) / "Teams" / "REGISTRY.md").string() + ": it is a named pipe, not a regular file");
  fs::remove(file);
  write_file(file, table_text);
  auto good = read(file);
  ASSERT_TRUE(good) << good.error();
  EXPECT_NE(good->find("/srv/site"), std::string::npos) << *good;
}

}  // namespace
}  // namespace tamlix::projects

TEST(RegistryRows, MatchesPathsAndFolderNamesToRows) {
  using tamlix::projects::RegistryRow;
  tamlix::test::TempDir tmp;
  std::filesystem::create_directories(tmp / "HQ/Teams/Design");
  auto row = [](std::string path) {
    RegistryRow r;
    r.slug = r.name = r.key = path;
    r.path = path;
    return r;
  };
  std::vector<RegistryRow> rows{row("/a/b"), row("/a/bc"), row("/src/orchard"), row("/src/orchard/app"), row("/w/Design")};
  // A row matches only up to a slash: "/a/bc/x" is row 1, not row 0, and "/a/bcd" is none. A
  // worktree folder "orchard-4711" stands for /src/orchard, and the longest match then wins, so
  // app/main.rs goes to row 3 and README.md to row 2.
  struct Case {
    const char* path;
    std::optional<std::size_t> row;
  } paths[] = {
      {"/a/bc/x", 1}, {"/a/b", 0}, {"`/a/b/`", 0}, {"/a/bcd", std::nullopt}, {"", std::nullopt},
      {"/home/ann/.dovrin-worktrees/orchard-4711/app/main.rs", 3},
      {"/home/ann/.dovrin-worktrees/orchard-4711/README.md", 2},
      {"/home/ann/.dovrin-worktrees/quince-12/x", std::nullopt},
      {"/a/.dovrin-worktrees/b/x", std::nullopt},
  };
  for (const auto& c : paths) EXPECT_EQ(tamlix::projects::project_of_path(c.path, rows), c.row) << c.path;
  EXPECT_EQ(tamlix::projects::project_of_folder_name("orchard", tmp / "HQ", rows), 2u);
  EXPECT_EQ(tamlix::projects::project_of_folder_name("orchard-7", tmp / "HQ", rows), 2u);
  // Row 4 ends in Design, but that is also a team's folder, so the bare name means no project.
  EXPECT_FALSE(tamlix::projects::project_of_folder_name("Design", tmp / "HQ", rows));
  EXPECT_FALSE(tamlix::projects::project_of_folder_name("HQ", tmp / "HQ", rows));

  for (auto [name, base] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"orchard-3", "orchard"}, {"orchard-3b", std::nullopt}, {"-3", std::nullopt}, {"orchard-", std::nullopt}})
    EXPECT_EQ(tamlix::projects::worktree_base(name), base) << name;
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"GameDev", "Game Dev"}, {"MyApp", "My App"}, {"HQ", "HQ"}, {"iOSApp", "iOSApp"}, {"Dev", "Dev"}})
    EXPECT_EQ(tamlix::projects::camel_words(in), out);
  EXPECT_EQ(tamlix::projects::prose_path("`/src/orchard/`.,"), "/src/orchard");
  EXPECT_FALSE(tamlix::projects::prose_path("~/orchard"));
}
