/*
 * Checks how filesystem paths, brief files and knowledge files are matched to rows of the project
 * registry. The fixture writes a registry, an index and a few team files into a temporary HQ, and
 * project_resolver turns them into a resolver that the path and brief tests query. Files a test
 * depends on are therefore written before its resolver is built. The last tests work without a
 * resolver, from registry rows and aliases to created events and new registrations.
 */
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
  // Declared first because the members below use its path in their initialisers; members are built
  // in this order and destroyed in reverse.
  TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv data{"XDG_DATA_HOME", (tmp / "data").string()};
  test::ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  fs::path hq = tmp / "HQ";
  fs::path briefs = hq / "Log/Briefs";

  void SetUp() override {
    // Rows are referred to by position from 0, so Big is 0, Orchard 1 and Ledger 2. The aliases
    // and events expected below hold these numbers, and a row inserted above Ledger would change
    // them.
    write_file(hq / "Teams/REGISTRY.md",
               "## Active\n| Name | Slug | Path | Status |\n|---|---|---|---|\n"
               "| Big | big | /src | Active |\n"
               "| Orchard | orchard | /elsewhere/orchard | Active |\n"
               "| Ledger | ledger | /work/ledger | Active |\n"
               "| Design | design | /work/design | Active |\n"
               "| Home | home | " + hq.string() + " | Active |\n");
    // The index puts orchard deeper inside big's folder, and names an alias.
    write_file(hq / "Teams/INDEX.md", "| Slug | Path |\n|---|---|\n| [orchard](orchard.md) | /src/apps/orchard |\n");
    // The Path line equals Ledger's registry folder, which is what makes books an alias of row 2.
    write_file(hq / "Teams/books.md", "# Books\nPath: /work/ledger\n");
    write_file(hq / "Teams/stray.md", "Path: /nowhere\n");  // no row has that folder: no alias
    // This folder keeps the design-team brief below without a project, although design is a
    // registry slug just like ledger.
    fs::create_directories(hq / "Teams/design");    // a team folder, not a project
  }
};

// For /src/apps/orchard/lib both /src and /src/apps/orchard match, and the longer folder wins.
// Orchard's registry folder /elsewhere/orchard stays valid beside the one from the index.
TEST_F(Attribution, PathsGoToTheDeepestKnownFolder) {
  const ProjectResolver r = project_resolver(hq);
  EXPECT_EQ(r.aliases, (AliasMap{{"books", 2}}));
  struct Case {
    std::string path;
    // When true, HQ itself and paths below it give no project, even though the Home row has that
    // very folder.
    bool skip_hq;
    std::optional<std::string> slug;
  } cases[] = {
      {"/src/apps/orchard/lib", false, "orchard"},  // the index entry's folder is longer than big's
      {"/src/apps", false, "big"},
      {"/elsewhere/orchard", false, "orchard"},
      {"/work/ledger/x", false, "ledger"},
      {hq.string(), false, "home"},
      {hq.string(), true, std::nullopt},
      {hq.string() + "/Log", true, std::nullopt},
      {"/nowhere", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_path_project(r, c.path, c.skip_hq), c.slug) << c.path;
}

TEST_F(Attribution, TiesGoToTheRegistry) {
  // Now big and orchard both claim /src, so length cannot decide. The index is replaced before the
  // resolver is built.
  write_file(hq / "Teams/INDEX.md", "| Slug | Path |\n|---|---|\n| [orchard](orchard.md) | /src |\n");
  const ProjectResolver r = project_resolver(hq);
  EXPECT_EQ(resolve_path_project(r, "/src/x", false), "big");
}

TEST_F(Attribution, BriefsAreAttributedInOrder) {
  // The name says ledger and the Repo line says orchard; the Repo line is expected to win.
  write_file(hq / "b/20260131-0905-ledger-repo.md", "Request: r\nRepo: /elsewhere/orchard\n");
  write_file(hq / "b/20260131-0905-ledger-name.md", "Request: something unheard of\n");
  write_file(hq / "b/20260131-0905-design-team.md", "no lines\n");
  // HQ is passed over although it is listed first and Home has that folder, so /work/ledger/sub
  // decides. The x in the name matches no slug.
  write_file(hq / "b/20260131-0905-x-adddir.md", "Add-dir: " + hq.string() + ", /work/ledger/sub\n");
  write_file(hq / "b/20260131-0905-x-hqonly.md", "Add-dir: " + hq.string() + "\n");
  // A Repo line below the Reply heading is not part of the request and must not count.
  write_file(hq / "b/20260131-0905-x-reply.md", "Request: q\n## Reply\nRepo: /work/ledger\n");
  write_file(hq / "b/20260131-0905-x-same.md", "Request: polish the orchard\n");
  // Supplies the answer for x-same.md: the request text is equal, and this brief's own Repo line
  // leads to orchard.
  write_file(briefs / "20260130-0800-web-old.md", "Request: polish the orchard\nRepo: /elsewhere/orchard\n");

  ProjectResolver r = project_resolver(hq);
  using S = BriefProjectSource;
  struct Case {
    const char* file;
    std::optional<std::pair<std::string, S>> answer;
  } cases[] = {
      {"20260131-0905-ledger-repo.md", std::pair<std::string, S>("orchard", S::RepoLine)},
      {"20260131-0905-ledger-name.md", std::pair<std::string, S>("ledger", S::FileName)},
      {"20260131-0905-design-team.md", std::nullopt},
      {"20260131-0905-x-adddir.md", std::pair<std::string, S>("ledger", S::AddDir)},
      {"20260131-0905-x-hqonly.md", std::nullopt},
      {"20260131-0905-x-reply.md", std::nullopt},
      {"20260131-0905-x-same.md", std::pair<std::string, S>("orchard", S::SameRequest)},
      {"missing.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_brief_project(r, hq / "b" / c.file), c.answer) << c.file;
}

TEST_F(Attribution, ABriefInTheBriefsFolderFindsAnEarlierOneNotItself) {
  write_file(briefs / "20260130-0800-web-old.md", "Request: polish the orchard\nRepo: /elsewhere/orchard\n");
  write_file(briefs / "20260131-0900-web-new.md", "Request: polish the orchard\n");
  // Makes this brief older than web-new.md, which keeps its time of writing and has the same
  // request but no project line of its own.
  set_mtime(briefs / "20260130-0800-web-old.md", 1'700'000'000);
  ProjectResolver r = project_resolver(hq);
  EXPECT_EQ(resolve_brief_project(r, briefs / "20260131-0900-web-new.md"),
            (std::pair<std::string, BriefProjectSource>("orchard", BriefProjectSource::SameRequest)));
}

TEST_F(Attribution, OnlyTheNewestTwoHundredBriefsAreConsulted) {
  write_file(briefs / "20260101-0000-web-oldest.md", "Request: polish the orchard\nRepo: /elsewhere/orchard\n");
  // Older than the 200 files below, whose times run from 1'700'000'000 to 1'700'000'199, so this
  // brief is number 201 and falls out.
  set_mtime(briefs / "20260101-0000-web-oldest.md", 1'600'000'000);
  for (int i = 0; i < 200; ++i) {
    const fs::path file = briefs / ("20260102-0000-web-" + std::to_string(i) + ".md");
    write_file(file, "Request: other work " + std::to_string(i) + "\n");
    set_mtime(file, 1'700'000'000 + i);
  }
  write_file(hq / "b/20260131-0905-x-same.md", "Request: polish the orchard\n");
  ProjectResolver r = project_resolver(hq);
  EXPECT_EQ(resolve_brief_project(r, hq / "b/20260131-0905-x-same.md"), std::nullopt);
  EXPECT_EQ(r.brief_requests.size(), 200u);

  // Now the newest of the 201, so it comes back in. A new resolver is needed because r already
  // holds the 200 requests gathered under the old times.
  set_mtime(briefs / "20260101-0000-web-oldest.md", 1'800'000'000);
  ProjectResolver fresh = project_resolver(hq);
  EXPECT_EQ(resolve_brief_project(fresh, hq / "b/20260131-0905-x-same.md"),
            (std::pair<std::string, BriefProjectSource>("orchard", BriefProjectSource::SameRequest)));
}

TEST_F(Attribution, KnowledgeFilesAreCreatedEventsOfTheirProjects) {
  // Its Path is Ledger's folder, yet it must add no event: a third 2 in the list below would show
  // that it did.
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
  // A start time of 0 rules nothing out, so the empty result comes from the folder that does not
  // exist.
  EXPECT_TRUE(created_events(tmp / "missing", rows, aliases, 0).empty());

  // Both files of ledger give one registration; its project brief written now
  // says project.sh made it.
  EXPECT_EQ(new_registrations(hq, now - 600).size(), 1u);
  EXPECT_EQ(new_registrations(hq, now - 600).front().slug, "ledger");
  // The slug in the name is compared whole; ledger being a prefix of ledgerish is not enough.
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
  // Registrations are at 1000, so 1300 is the last brief time that accounts for orchard and 1301
  // leaves both. The brief at 500 counts too, so the 300 seconds limit only how much later a brief
  // may be.
  for (const auto& c : cases) {
    // The second brief names orchard but is not a project brief. If it counted, the 1301 case
    // would leave one registration instead of two.
    const auto left = without_project_runs(regs, {{"20260131-0905-project-orchard.md", c.brief_at},
                                                  {"20260131-0905-design-orchard.md", 0}});
    EXPECT_EQ(left.size(), c.left) << c.brief_at;
    EXPECT_EQ(left.back().slug, "ledger");
  }
}

}  // namespace
}  // namespace tamlix::projects
