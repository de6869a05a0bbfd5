#include "projects/project_attribution.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::projects {
namespace {

namespace fs = std::filesystem;
using test::set_mtime;
using test::TempDir;
using test::write_file;

// A temporary HQ with a registry in Teams, an index and a few briefs.
class Attribution : public ::testing::Test {
 protected:
  TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv data{"XDG_DATA_HOME", (tmp / "data").string()};
  test::ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  fs::path hq = tmp / "HQ";
  fs::path briefs = hq / "Log/Briefs";

  void SetUp() override {
    write_file(hq / "Teams/REGISTRY.md",
               "## Active\n| Name | Slug | Path | Status |\n|---|---|---|---|\n"
               "| Big | big | /src | Active |\n"
               "| Orchard | orchard | /elsewhere/orchard | Active |\n"
               "| Ledger | ledger | /work/ledger | Active |\n"
               "| Design | design | /work/design | Active |\n"
               "| Home | home | " + hq.string() + " | Active |\n");
    // The index puts orchard deeper inside big's folder, and names an alias.
    write_file(hq / "Teams/INDEX.md", "| Slug | Path |\n|---|---|\n| [orchard](orchard.md) | /src/apps/orchard |\n");
    write_file(hq / "Teams/books.md", "# Books\nPath: /work/ledger\n");
    write_file(hq / "Teams/stray.md", "Path: /nowhere\n");  // no row has that folder: no alias
    fs::create_directories(hq / "Teams/design");    // a team folder, not a project
  }
};

TEST_F(Attribution, KnowledgeFilesAreCreatedEventsOfTheirProjects) {
  write_file(hq / "Teams/TEMPLATE.md", "Path: /work/ledger\n");
  write_file(hq / "Teams/ledger.md", "# Ledger\n");
  write_file(hq / "Teams/unknown.md", "# Unknown\n");
  const auto rows = read_registry_rows(hq);
  const auto aliases = alias_map(read_index_entries(hq / "Teams"), rows);
  const std::int64_t now = ::time(nullptr);

  auto events = created_events(hq / "Teams", rows, aliases, now - 600);
  std::vector<std::size_t> seen;
  for (const auto& e : events) {
    EXPECT_EQ(e.kind, "created");
    EXPECT_FALSE(e.team);
    EXPECT_FALSE(e.live);
    EXPECT_LE(std::abs(e.at - now), 600);
    seen.push_back(e.row);
  }
  std::sort(seen.begin(), seen.end());
  // books.md is the alias of ledger, so ledger is created twice; orchard has
  // no knowledge file, stray.md and unknown.md name no project.
  EXPECT_EQ(seen, (std::vector<std::size_t>{2, 2}));
  EXPECT_TRUE(created_events(hq / "Teams", rows, aliases, now + 3600).empty()) << "older than the time asked for";
  EXPECT_TRUE(created_events(tmp / "missing", rows, aliases, 0).empty());

  // Both files of ledger give one registration; its project brief written now
  // says project.sh made it.
  EXPECT_EQ(new_registrations(hq, now - 600).size(), 1u);
  EXPECT_EQ(new_registrations(hq, now - 600).front().slug, "ledger");
  write_file(briefs / "20260131-0905-project-ledgerish.md", "Request: x\n");
  EXPECT_EQ(new_registrations(hq, now - 600).size(), 1u) << "another slug's brief";
  write_file(briefs / "20260131-0905-project-ledger.md", "Request: x\n");
  EXPECT_TRUE(new_registrations(hq, now - 600).empty());
}

TEST(ProjectRegistrations, AProjectBriefWithinFiveMinutesAccountsForTheRegistration) {
  const std::vector<Registration> regs = {{"orchard", 1000}, {"ledger", 1000}};
  struct Case {
    std::int64_t brief_at;
    std::size_t left;
  } cases[] = {{1299, 1}, {1300, 1}, {1301, 2}, {500, 1}};
  for (const auto& c : cases) {
    const auto left = without_project_runs(regs, {{"20260131-0905-project-orchard.md", c.brief_at},
                                                  {"20260131-0905-design-orchard.md", 0}});
    EXPECT_EQ(left.size(), c.left) << c.brief_at;
    EXPECT_EQ(left.back().slug, "ledger");
  }
}

}  // namespace
}  // namespace tamlix::projects
