#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/registry_rows.hpp"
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
  EXPECT_EQ(teams_dir(hq), hq / "Teams") << "no Teams folder";
  EXPECT_TRUE(read_registry_rows(hq).empty());

  write_file(hq / "Teams/REGISTRY.md", "| Key |\n|---|\n| teams |\n");
  write_file(hq / "Teams/Web/Projects/REGISTRY.md", "");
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
  EXPECT_EQ(teams_dir(hq), hq / "Teams/Design/Projects") << "the first team by name";
  EXPECT_EQ(registry_team(hq), "Design");

  const auto rows = read_registry_rows(hq);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].slug, "site");
  EXPECT_EQ(rows[0].name, "**Site**") << "the name is taken as written";
  EXPECT_EQ(rows[0].path, (tmp / "site").string());
  EXPECT_EQ(rows[0].key, (tmp / "site").string() + "/ (moved)");
  EXPECT_EQ(rows[0].status, "active");
  EXPECT_FALSE(rows[0].build_log);
  EXPECT_EQ(rows[0].page, "http://x");
  EXPECT_EQ(rows[1].name, "(unnamed)");
  EXPECT_EQ(rows[1].key, "~/code");
  EXPECT_FALSE(rows[1].path) << "a path beginning with a tilde is no folder";
  EXPECT_EQ(rows[1].status, "\u00e9t\u00e9");
  EXPECT_EQ(rows[2].name, "Theirs");
  EXPECT_TRUE(rows[2].locked);
  EXPECT_EQ(rows[2].key, "Theirs");
}

}  // namespace
}  // namespace tamlix::projects
