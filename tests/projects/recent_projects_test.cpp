/*
 * Fills a temporary HQ with registries, reports, queues, a team board, delegation logs and project
 * folders, then checks which projects count as recent, what their latest event was and which teams
 * worked on them. The RecentHq fixture points the environment at the temporary folder and fixes
 * the present time, so ages are written relative to now and compared exactly. Tests write their
 * files first and then call recent(), which assembles the answer afresh. The slug and alias index,
 * the walk for the latest file change and the commands that accept an HQ path are tested here as
 * well.
 */
#include "projects/recent_projects.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::projects {
namespace {

namespace fs = std::filesystem;
using test::set_mtime;
using test::TempDir;
using test::write_file;

constexpr std::int64_t kOneDay = 86400;

// "YYYYMMDD-HHMM" and "YYYY-MM-DD HH:MM" of a time, in UTC (the tests pass offset 0).
std::string name_stamp(std::int64_t t) {
  // The offsets rely on the layout of utc_stamp: 2026-01-02T03:04:05Z gives 20260102-0304. The
  // seconds are dropped, hence the use of times on a full minute.
  const std::string s = core::utc_stamp(t);
  return s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2) + "-" + s.substr(11, 2) + s.substr(14, 2);
}
std::string minute_stamp(std::int64_t t) {
  const std::string s = core::utc_stamp(t);
  return s.substr(0, 10) + " " + s.substr(11, 5);
}
// Times on a minute, so that stamps written to the minute read back exactly.
std::int64_t minute(std::int64_t t) { return t - t % 60; }

// The members depend on their order: tmp comes first because the environment values and hq are
// built from its path, and it is destroyed last, after the environment has been let go.
class RecentHq : public ::testing::Test {
 protected:
  TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv data{"XDG_DATA_HOME", (tmp / "data").string()};
  // Left without a value so that no settings folder from outside changes the default HQ under
  // HOME, on which the command test relies.
  test::ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  fs::path hq = tmp / "Tamlix";  // the HQ folder that settings give by default
  std::int64_t now = minute(::time(nullptr));

  // Writes the whole file anew, so a second call for the same folder replaces the earlier rows.
  // The folder can be changed to place a registry inside one team.
  void registry(const std::string& rows, const std::string& folder = "Teams") {
    write_file(hq / folder / "REGISTRY.md", "## Active\n| Name | Slug | Path | Status |\n|---|---|---|---|\n" + rows);
  }
  void report(const std::string& name, std::int64_t at, const std::string& text) {
    write_file(hq / "Log/Reports" / (name_stamp(at) + "-" + name + ".md"), text);
  }
  // Passes the fixture's own now instead of the clock, and offset 0 so that the stamps in file
  // names and headings are read as UTC.
  RecentProjects recent() { return assemble(hq, now, 0); }
  // The pointer leads into the projects of r, so r must outlive it and stay unchanged. A null
  // result means the project was not listed, which some tests expect.
  static const RecentProject* find(const RecentProjects& r, const std::string& slug) {
    for (const auto& p : r.projects)
      if (p.slug == slug) return &p;
    return nullptr;
  }
};

TEST_F(RecentHq, AnEmptyHqHasNoProjects) {
  fs::create_directories(hq);
  EXPECT_EQ(core::json::write_compact(recent()), R"({"window_days":7,"projects":[]})");
  EXPECT_EQ(core::json::write_compact(project_index(hq)), R"({"slugs":{},"hq_slug":"hq"})");
}

TEST_F(RecentHq, RecentProjectsFromReports) {
  // Six rows, of which three may appear. Shelf and Attic get a report from yesterday, so only
  // their status can keep them out; Old is active, but its report is 8 days old and the window is
  // 7.
  registry("| Orchard | orchard | /src/orchard | Active |\n"
           "| Ledger | ledger | /work/ledger | Active |\n"
           "| Old | old | /src/old | Active |\n"
           "| Shelf | shelf | /src/shelf | **Backlog** |\n"
           "| Attic | attic | /src/attic | Archived 2025 |\n"
           "| Soon | soon | /src/soon | Active |\n");
  fs::create_directories(hq / "Teams/design");
  // A team's report whose brief names the project's folder.
  report("design-fix-login", now - kOneDay, "# Report\nRequest: fix login\nRepo: `/src/orchard/app`\n## Reply\nDone.\n");
  // No Repo line: the team piece is the project folder's name.
  report("ledger-3-tidy", now - 2 * kOneDay, "# Report\nRequest: tidy\n");
  report("old-tidy", now - 8 * kOneDay, "Repo: /src/old\n");
  report("design-shelf", now - kOneDay, "Repo: /src/shelf\n");
  report("design-attic", now - kOneDay, "Repo: /src/attic\n");
  report("design-soon", now + kOneDay, "Repo: /src/soon\n");
  // This file was just written and names Old, but its name carries no stamp. If its modification
  // time were used instead, Old would wrongly be listed.
  write_file(hq / "Log/Reports/notes.md", "Repo: /src/old\n");

  // Order is by latest event: Soon counts as now, Orchard is one day old and Ledger two. Orchard
  // is matched although its report names /src/orchard/app, a folder inside the registered path.
  const RecentProjects r = recent();
  ASSERT_EQ(r.projects.size(), 3u) << core::json::write_compact(r);
  EXPECT_EQ(r.projects[0].slug, "soon") << "a report stamped in the future counts as now";
  EXPECT_EQ(r.projects[0].last_active, core::utc_stamp(now));
  const RecentProject& orchard = r.projects[1];
  EXPECT_EQ(orchard.slug, "orchard");
  EXPECT_EQ(orchard.name, "Orchard");
  EXPECT_EQ(orchard.path, "/src/orchard");
  EXPECT_EQ(orchard.last_kind, "report");
  EXPECT_EQ(orchard.last_active, core::utc_stamp(now - kOneDay));
  EXPECT_FALSE(orchard.live);
  ASSERT_EQ(orchard.teams.size(), 1u);
  EXPECT_EQ(orchard.teams[0].team, "design");
  EXPECT_FALSE(orchard.teams[0].live);
  EXPECT_EQ(r.projects[2].slug, "ledger");
  EXPECT_EQ(r.projects[2].teams[0].team, "ledger");
}

TEST_F(RecentHq, QueueRowsCountByTagAndAlias) {
  registry("| Orchard | orchard | /src/orchard | Active |\n| HQ | hq | /hq | Active |\n");
  // This makes "fruit" another name for the project at /src/orchard, so the queue row tagged fruit
  // below has to count for orchard.
  write_file(hq / "Teams/INDEX.md", "| Slug | Path |\n|---|---|\n| [fruit](fruit.md) | /src/orchard |\n");
  auto row = [](const char* words, const char* team, const char* project, const std::string& added) {
    return fmt::format("- [ ] {}  <!-- status:queued added:{} team:{} project:{} -->\n", words, added, team, project);
  };
  // The compact stamp the kit writes: 20260101T000000Z.
  const std::int64_t compact_at = now - 7200;
  std::string compact = core::utc_stamp(compact_at);
  std::erase_if(compact, [](char c) { return c == '-' || c == ':'; });
  write_file(hq / "QUEUE.md", row("pick", "web", "fruit", core::utc_stamp(now - 3600)) +
                                  row("ask", "web", "hq", core::utc_stamp(now - 60)));
  // Finished rows count too, by the time they were added. The second is 9 days old and falls
  // outside the window, so ops keeps the time of the compact stamp.
  write_file(hq / "QUEUE-DONE.md", row("old", "ops", "orchard", compact) +
                                       row("older", "ops", "orchard", core::utc_stamp(now - 9 * kOneDay)));
  const RecentProjects r = recent();
  ASSERT_EQ(r.projects.size(), 1u) << "a row tagged hq counts for no project";
  EXPECT_EQ(r.projects[0].slug, "orchard");
  EXPECT_EQ(r.projects[0].last_kind, "queue");
  EXPECT_EQ(r.projects[0].last_active, core::utc_stamp(now - 3600));
  // Teams are ordered by their own latest event: web one hour ago, ops two hours ago.
  ASSERT_EQ(r.projects[0].teams.size(), 2u);
  EXPECT_EQ(r.projects[0].teams[0].team, "web");
  EXPECT_EQ(r.projects[0].teams[1].team, "ops");
  EXPECT_EQ(r.projects[0].teams[1].last_active, core::utc_stamp(compact_at));
}

TEST_F(RecentHq, TheTeamBoardMakesProjectsLive) {
  registry("| Orchard | orchard | /src/orchard | Active |\n"
           "| Ledger | ledger | /work/ledger | Active |\n"
           "| Mill | mill | /src/mill | Active |\n");
  report("design-mill", now - 3600, "Repo: /src/mill\n");
  // A running state alone is not enough, its age matters: started 600 seconds ago the team is
  // live, at 1200 seconds it is an ended session. The limit lies between the two.
  struct Case {
    std::int64_t since_age;
    const char* kind;
    bool live;
  } cases[] = {{600, "live", true}, {1200, "session", false}};
  for (const auto& c : cases) {
    // Ledger's own state is idle and its start is empty; only its agent ana, running for a minute,
    // can make it live. Mill is not on the board and has just its report from an hour ago.
    write_file(hq / "STATUS.json",
               R"({"updated":"","teams":{"orchard":{"state":"running","since":")" + core::utc_stamp(now - c.since_age) +
                   R"("},"ledger":{"state":"idle","since":"","agents":{"ana":{"state":"running","since":")" +
                   core::utc_stamp(now - 60) + R"("}}}},"events":[]})");
    const RecentProjects r = recent();
    SCOPED_TRACE(c.kind);
    const RecentProject* orchard = find(r, "orchard");
    ASSERT_TRUE(orchard);
    EXPECT_EQ(orchard->last_kind, c.kind);
    EXPECT_EQ(orchard->live, c.live);
    // A live project is active as of now, whenever it started; one that is no longer live keeps
    // its start time, here 1200 seconds ago.
    EXPECT_EQ(orchard->last_active, core::utc_stamp(c.live ? now : now - c.since_age));
    const RecentProject* ledger = find(r, "ledger");
    ASSERT_TRUE(ledger) << "a running agent makes its team work";
    EXPECT_TRUE(ledger->live);
    // Live projects come first, whatever happened later to others.
    ASSERT_EQ(r.projects.back().slug, "mill");
    // In this case Orchard and Ledger both stand at now, so the registry order settles the tie. In
    // the other case Ledger alone is live and goes ahead of Orchard.
    if (c.live) {
      EXPECT_EQ(r.projects[0].slug, "orchard") << "equal live times keep registry order";
    }
  }
}

TEST_F(RecentHq, ATeamsDelegationLogCountsItsProjects) {
  // The registry sits inside a team's folder here, which shows that those are read as well as the
  // one directly under Teams.
  registry("| Orchard | orchard | /src/orchard | Active |\n| Ledger | ledger | /work/ledger | Active |\n",
           "Teams/Web/Projects");
  // Ledger is named three times and must still not appear: once as a second Project line, once
  // under a heading without a time, and once 8 days back. The word after /src/orchard/app does not
  // spoil the match.
  write_file(hq / "Teams/Web/Log/DELEGATIONS.md",
             "## " + minute_stamp(now - 7200) + " | web | done | tidy\n"
             "Project: /src/orchard/app more\n"
             "Project: /work/ledger\n"
             "## not a stamp | web | done\n"
             "Project: /work/ledger\n"
             "## " + minute_stamp(now - 8 * kOneDay) + " | web | done\n"
             "Project: /work/ledger\n");
  const RecentProjects r = recent();
  ASSERT_EQ(r.projects.size(), 1u) << "only the first Project line under a readable, recent heading counts";
  EXPECT_EQ(r.projects[0].slug, "orchard");
  EXPECT_EQ(r.projects[0].last_kind, "dispatch");
  EXPECT_EQ(r.projects[0].last_active, core::utc_stamp(now - 7200));
  ASSERT_EQ(r.projects[0].teams.size(), 1u);
  // The team is named as its folder is, with a capital, and not as the heading writes it.
  EXPECT_EQ(r.projects[0].teams[0].team, "Web");
}

TEST_F(RecentHq, ProjectFoldersAndKnowledgeFilesGiveCreatedAndChangedEvents) {
  // The files made below carry the real time with its seconds. Rounded down to the minute, now
  // could lie before them.
  now = ::time(nullptr);
  const fs::path registered = hq / "Projects/Orchard";
  registry("| Orchard | orchard | " + registered.string() + " | Active |\n| Ledger | ledger | /work/ledger | Active |\n");
  write_file(registered / "src/main.cpp", "int main() {}\n");
  write_file(hq / "Projects/Quiet/notes.md", "old\n");
  write_file(hq / "Projects/Sketch/deep/a/b.txt", "x\n");
  write_file(hq / "Teams/ledger.md", "# Ledger\n");
  // Quiet's folder and files were made long ago as far as anything can tell.
  for (const char* p : {"Projects/Quiet/notes.md", "Projects/Quiet"}) set_mtime(hq / p, now - 30 * kOneDay);

  const RecentProjects r = recent();
  const RecentProject* orchard = find(r, "orchard");
  ASSERT_TRUE(orchard);
  // Folder and file are made within moments of each other, so either event may be the latest. What
  // matters is that the project is listed without a report or queue row.
  EXPECT_TRUE(orchard->last_kind == "created" || orchard->last_kind == "changed") << orchard->last_kind;
  // A change on disk does not tell who made it, so no team is credited.
  EXPECT_TRUE(orchard->teams.empty());
  const RecentProject* ledger = find(r, "ledger");
  ASSERT_TRUE(ledger) << "its knowledge file was just created";
  EXPECT_EQ(ledger->last_kind, "created");
  const RecentProject* sketch = find(r, "Sketch");
  ASSERT_TRUE(sketch) << "a folder the registry does not name is listed by its folder name";
  EXPECT_EQ(sketch->name, "Sketch");
  EXPECT_EQ(sketch->path, (hq / "Projects/Sketch").string());
  EXPECT_EQ(sketch->key, (hq / "Projects/Sketch").string());

  // On a file system with birth times Quiet was created just now; without
  // them its creation reads as its old modification time and it is left out.
  struct statx st{};
  // Asks the file system under the temporary folder itself, because support for birth times varies
  // and decides which of the two outcomes is right.
  ASSERT_EQ(::statx(AT_FDCWD, (hq / "Projects/Quiet").c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st), 0);
  const RecentProject* quiet = find(r, "Quiet");
  if (st.stx_mask & STATX_BTIME) {
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->last_kind, "created");
  } else {
    EXPECT_FALSE(quiet);
  }
}

TEST(LatestChange, WalksTwoLevelsWithinTheBudget) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  write_file(root / "a.txt", "x");
  write_file(root / "sub/b.txt", "x");
  write_file(root / "sub/deeper/c.txt", "x");
  write_file(root / ".git/HEAD", "x");
  write_file(root / "node_modules/d.js", "x");
  // Times are set after the last write, because creating an entry in a folder renews that folder's
  // own modification time and would undo the values.
  set_mtime(root / "a.txt", 1000);
  set_mtime(root / "sub/b.txt", 2000);
  set_mtime(root / "sub/deeper/c.txt", 9000);
  set_mtime(root / "sub/deeper", 1500);
  set_mtime(root / "sub", 1200);
  set_mtime(root / ".git", 8000);
  set_mtime(root / "node_modules/d.js", 7000);
  set_mtime(root / "node_modules", 1100);
  // With two levels sub/b.txt wins with 2000, and c.txt at 9000 lies one level too deep. With one
  // level the folder sub itself is the latest at 1200. The newer times in .git and node_modules
  // never show, nor does the root's own time. With no budget the starting value 0 comes back.
  struct Case {
    int levels;
    std::size_t budget;
    std::int64_t latest;
  } cases[] = {{2, 2000, 2000}, {1, 2000, 1200}, {2, 0, 0}};
  for (const auto& c : cases) {
    std::size_t budget = c.budget;
    EXPECT_EQ(latest_change(root, c.levels, budget, 0), c.latest) << c.levels << " " << c.budget;
  }
  std::size_t budget = 10;
  // For a missing folder the last argument is returned unchanged, so a caller can carry an earlier
  // time through the walk.
  EXPECT_EQ(latest_change(tmp / "missing", 2, budget, 42), 42);
}

TEST_F(RecentHq, TheProjectIndexListsSlugsThenAliases) {
  // Two rows share the slug orchard, and the first one wins: the index shows the name Orchard and
  // /src/orchard, not Again.
  registry("| Orchard | orchard | /src/orchard | Active |\n"
           "| Again | orchard | /src/again | Active |\n"
           "| Ledger | ledger | /work/ledger | Active |\n");
  write_file(hq / "Teams/fruit.md", "Path: /src/orchard\n");
  write_file(hq / "Teams/ledger.md", "Path: /src/orchard\n");  // a slug is never an alias
  write_file(hq / "Teams/stray.md", "Path: /nowhere\n");
  const ProjectIndex index = project_index(hq);
  // The keys are in alphabetical order, so aliases and slugs mix and the alias flag tells them
  // apart. Fruit points to orchard through its Path line; stray matches no project and is left
  // out.
  EXPECT_EQ(core::json::write_compact(index),
            R"({"slugs":{)"
            R"("fruit":{"slug":"orchard","name":"Orchard","key":"/src/orchard","path":"/src/orchard","locked":false,"alias":true},)"
            R"("ledger":{"slug":"ledger","name":"Ledger","key":"/work/ledger","path":"/work/ledger","locked":false,"alias":false},)"
            R"("orchard":{"slug":"orchard","name":"Orchard","key":"/src/orchard","path":"/src/orchard","locked":false,"alias":false}},)"
            R"("hq_slug":"hq"})");
}

TEST_F(RecentHq, CommandsAnswerOnlyForTheHqInSettings) {
  // The second path leads to the very same folder but is spelled differently, and it is refused
  // too: the path has to be given as settings have it.
  for (const std::string& other : {(tmp / "Other").string(), hq.string() + "/../Tamlix"}) {
    const auto refused = read_recent_projects({other});
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error(), other + " is not the HQ folder in Settings, and only that folder can be used here");
    EXPECT_FALSE(read_project_index({other}));
  }
  registry("| Orchard | orchard | /src/orchard | Active |\n");
  report("design-x", now - 60, "Repo: /src/orchard\n");
  // Leaving the path out means the HQ from settings, so both forms must give the same answer. The
  // commands take no time argument, which is why no exact time is compared here.
  for (const std::optional<std::string>& given : {std::optional<std::string>(), std::optional(hq.string())}) {
    const auto index = read_project_index({given});
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(index->slugs.size(), 1u);
    const auto recent = read_recent_projects({given});
    ASSERT_TRUE(recent) << recent.error();
    ASSERT_EQ(recent->projects.size(), 1u);
    EXPECT_EQ(recent->projects[0].last_kind, "report");
  }
}

}  // namespace
}  // namespace tamlix::projects
