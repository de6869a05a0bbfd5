/*
 * Checks how one report file becomes the full view of a task: team, ask, project, owner steps,
 * previews, marks, footer and landing. The first tests feed reply lines, branch names and log
 * tails straight to the small readers. The later ones write a report into the temporary HQ and
 * read it through the view helper. A landing starts from the reply's own line and is then compared
 * with the merge record, the drainer's log and the branches of a real git repository, so those
 * tests change the state step by step and read the same report again.
 */
#include "runs/task_view.hpp"

#include <gtest/gtest.h>

#include <string>

#include "reports/report_paths.hpp"
#include "runs/task_fixture.hpp"

namespace tamlix::runs {
namespace {

using testing_support::sh;
using testing_support::TaskHome;

// One row of the table: a reply and each field expected from it. An empty string means the line
// doesn't name that field, and unset commits mean no readable number.
struct LandingCase {
  std::string reply;
  std::string state, branch, base, repo, worktree;
  std::optional<std::uint32_t> commits;
};

class ReplyLandingTable : public ::testing::TestWithParam<LandingCase> {};

TEST_P(ReplyLandingTable, ReadsTheLastLandingLine) {
  const auto& c = GetParam();
  const Landing l = reply_landing(c.reply);
  EXPECT_EQ(l.state, c.state);
  EXPECT_EQ(l.branch, c.branch);
  EXPECT_EQ(l.base, c.base);
  EXPECT_EQ(l.repo, c.repo);
  EXPECT_EQ(l.worktree, c.worktree);
  EXPECT_EQ(l.commits, c.commits);
}

// The rows cover leading spaces, a branch with a slash and a reply with two landing lines. In that
// one the count is the letter x: the line still counts as waiting, only commits stays unset, and
// nothing of the earlier landed line, such as its base or repository, is carried over.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReplyLandingTable,
    ::testing::Values(
        LandingCase{"Done: it\n", "none", "", "", "", "", std::nullopt},
        LandingCase{"  Landed: 3 commit(s) from run/web-7 are on main in /o/code/site.\n", "landed", "run/web-7",
                    "main", "/o/code/site", "", 3u},
        LandingCase{"NOT LANDED (exit 12): run/web-77 (2 commit(s)) waits in /o/wt/site-77; lock busy\n", "waiting",
                    "run/web-77", "", "", "/o/wt/site-77", 2u},
        // The later line decides.
        LandingCase{"Landed: 1 commit(s) from a are on main in /r.\nNOT LANDED (exit 10): b (x commit(s)) waits in /w; c",
                    "waiting", "b", "", "", "/w", std::nullopt},
        LandingCase{"NOT LANDED: nothing to do\n", "none", "", "", "", "", std::nullopt}));

// Names go into git commands and file names, so a leading dash, a double dot, a space or a
// semicolon is refused, as are the empty name and one of 200 characters.
TEST(SafeBranchName, KeepsToPlainNames) {
  for (const char* good : {"run/web-77", "a", "feature_x.y-z"}) EXPECT_TRUE(safe_branch_name(good)) << good;
  for (const std::string& bad : {std::string(), std::string("/x"), std::string("-x"), std::string("a..b"),
                                std::string("a b"), std::string("a;b"), std::string(200, 'a')})
    EXPECT_FALSE(safe_branch_name(bad)) << bad;
}

TEST(ReadFileTail, DropsThePartialFirstLineOfALongFile) {
  test::TempDir tmp;
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
  test::write_file(tmp / "log", text);
  const std::string tail = read_file_tail(tmp / "log", 100);
  EXPECT_LE(tail.size(), 100u);
  EXPECT_TRUE(tail.starts_with("line ")) << tail;
  EXPECT_TRUE(text.ends_with(tail));
  EXPECT_EQ(read_file_tail(tmp / "log", 1 << 20), text);
  EXPECT_EQ(read_file_tail(tmp / "missing", 100), "");
}

class TaskViewTest : public TaskHome {
 protected:
  TaskPlaces places() const { return TaskPlaces{hq, home, data}; }
  // On a refusal the test fails here but goes on with an empty view, so callers can read fields
  // without checking. The error text is only read when the expectation fails.
  TaskView view(const std::string& report) {
    auto v = read_task_in(places(), report);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : TaskView{};
  }
};

TEST_F(TaskViewTest, AReportWithOnlyATitle) {
  const auto key = write_report("20261028-1100-web-x.md", "# Web team — 2026-10-28\n");
  const TaskView v = view(key);
  EXPECT_EQ(v.report, key);
  // The dash with the date and the word team are both cut from the title. A title with neither,
  // such as Notes below, stays whole.
  EXPECT_EQ(v.team, "Web");
  EXPECT_EQ(v.ask, "");
  EXPECT_EQ(v.project, std::nullopt);
  EXPECT_EQ(v.landing.state, "none");
  EXPECT_EQ(v.landing.commits, std::nullopt);
  EXPECT_TRUE(v.previews.empty());
  EXPECT_EQ(v.footer, std::nullopt);
  EXPECT_EQ(v.log_name, std::nullopt);
  EXPECT_GT(v.ended_at, 0);
  EXPECT_EQ(title_team("# Notes\n"), "Notes");
}

TEST_F(TaskViewTest, RefusesWhatIsNotAReport) {
  write_report("20261028-1100-web-x.md", "# Web team\n");
  std::filesystem::create_directories(hq / "Log/Reports/20261028-1200-web-dir.md");
  // A parent step, a bare file name without its folder, and a folder named like a report are each
  // refused.
  for (const char* arg : {"Log/Reports/../x.md", "20261028-1100-web-x.md", "Log/Reports/20261028-1200-web-dir.md"})
    EXPECT_FALSE(read_task_in(places(), arg)) << arg;
}

TEST_F(TaskViewTest, AnUnsetHqNamesNoReport) {
  // A report in the folder the program happens to run in is not HQ's.
  test::write_file(tmp.path() / "Log/Reports/20261028-1100-web-x.md", "# Web team\n");
  // The current folder belongs to the whole process. It is put back before any assert can leave
  // the test, or later tests would run in a folder that is removed.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  auto v = read_task_in(TaskPlaces{"", home, data}, "Log/Reports/20261028-1100-web-x.md");
  std::filesystem::current_path(before);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "that is not one of HQ's reports");
}

TEST_F(TaskViewTest, BriefFieldsGiveTheAskAndProject) {
  // The Queue line is there but empty, so the ask comes from Request. The project is the name of
  // the knowledge file without its ending.
  const auto key = write_report("20261028-1100-dev-x.md",
                                "# Dev team — today\n\n## Brief\nQueue:\nRequest: make the shop faster\n"
                                "Knowledge: /Users/o/HQ/Teams/Dev/Projects/garden-shop.md\n\n## Reply\nDone: faster\n");
  const TaskView v = view(key);
  EXPECT_EQ(v.ask, "make the shop faster");
  EXPECT_EQ(v.project, "garden-shop");
  EXPECT_EQ(v.headline, "faster");

  // Here Queue has words and gives the ask. The knowledge file has the same name but doesn't lie
  // in a Projects folder, so no project is named.
  const auto other = write_report("20261028-1101-dev-y.md",
                                  "# Dev team\n\n## Brief\nQueue: row words\nKnowledge: /Users/o/HQ/Teams/garden-shop.md\n");
  const TaskView w = view(other);
  EXPECT_EQ(w.ask, "row words");
  EXPECT_EQ(w.project, std::nullopt);
}

TEST_F(TaskViewTest, NeedsOwnerKeepsOnlyHisOwnSteps) {
  const auto key = write_report("20261028-1100-web-x.md",
                                "# Web team\n\n## Reply\nDone: budget page\n"
                                "NEEDS OWNER: Approve the new budget?\nNEEDS OWNER: run npm test in the repo\n");
  const TaskView v = view(key);
  // The question needs the owner's decision and stays; running the repository's tests is not kept
  // as a step for him.
  EXPECT_EQ(v.needs_owner, std::vector<std::string>{"Approve the new budget?"});
}

TEST_F(TaskViewTest, MarksFooterAndSideLogs) {
  // Two rules split the reply. The footer comes from the part after the last one, which starts
  // with Session, and not from the words between them.
  const auto key = write_report("20261028-1100-web-x.md",
                                "# Web team\n\n## Reply\nDone: it\n\n---\n\nmore words\n\n---\n\nSession: viviro · 0.12 USD\n");
  ASSERT_TRUE(reports::mark_task_seen(data, key));
  test::write_file(hq / "Log/Reports/20261028-1100-web-x.md.stderr", "");
  test::write_file(hq / "Log/Reports/20261028-1100-web-x.md.codex.log", "codex said\n");
  const TaskView v = view(key);
  EXPECT_TRUE(v.seen);
  EXPECT_FALSE(v.closed);
  EXPECT_EQ(v.footer, "Session: viviro · 0.12 USD");
  // The stderr log exists but is empty, so it is passed over and the codex log is named.
  EXPECT_EQ(v.log_name, "20261028-1100-web-x.md.codex.log");

  // Text after a rule is no footer by itself; without a Session line the field stays unset.
  const auto plain = write_report("20261028-1101-web-y.md", "# Web team\n\n## Reply\nDone: it\n\n---\n\nno session\n");
  EXPECT_EQ(view(plain).footer, std::nullopt);
}

TEST_F(TaskViewTest, PreviewsStopAtSixAndNameEachPathOnce) {
  std::string reply = "# Web team\n\n## Reply\nDone: pages\n";
  test::write_file(hq / "out/pic.png", "png");
  // The same picture is named twice, the second time inside brackets with a full stop after them.
  // Both must come down to one path, or the count below would shift.
  reply += "See " + (hq / "out/pic.png").string() + " and (" + (hq / "out/pic.png").string() + ").\n";
  for (int i = 0; i < 8; ++i) {
    const auto page = hq / "out" / ("p" + std::to_string(i) + ".html");
    test::write_file(page, "<title>x</title>");
    reply += "- " + page.string() + "\n";
  }
  reply += "Missing: " + (hq / "out/gone.png").string() + "\n";
  const TaskView v = view(write_report("20261028-1100-web-x.md", reply));
  ASSERT_EQ(v.previews.size(), 6u);
  EXPECT_EQ(v.previews[0].kind, "picture");
  EXPECT_EQ(v.previews[0].name, "pic.png");
  EXPECT_EQ(v.previews[0].path, (hq / "out/pic.png").string());
  // The order is that of the reply: the picture first, then p0 to p4 fill the six places, and p5
  // to p7 are left out.
  EXPECT_EQ(v.previews[5].name, "p4.html");
}

TEST_F(TaskViewTest, AWaitingLandingIsCheckedAgainstHqsRecords) {
  // Each step below builds on the files and branches the one before it left behind, so their order
  // matters.
  const auto repo = make_repo("site");
  const auto wt = make_worktree(repo, "run/web-77", "site-77", 2);
  // The Repo line in the brief matters once the merge record is removed: it is then what leads to
  // the repository where a set-aside branch is looked for.
  const std::string reply = "# Web team\n\n## Brief\nRepo: " + repo.string() +
                            "\n\n## Reply\nDone: it\nNOT LANDED (exit 12): run/web-77 (2 commit(s)) waits in " +
                            wt.string() + "; the lock stayed busy\n";
  const auto key = write_report("20261028-1100-web-x.md", reply);

  // A merge record whose worktree is there: still waiting, with the record's places.
  write_record(repo, "run/web-77", wt);
  Landing l = view(key).landing;
  EXPECT_EQ(l.state, "waiting");
  // The reply's line names neither repository nor base, so both come from the merge record.
  EXPECT_EQ(l.repo, repo.string());
  EXPECT_EQ(l.base, "main");
  EXPECT_EQ(l.worktree, wt.string());
  EXPECT_EQ(l.commits, 2u);

  // The record gone and nothing else: gone.
  std::filesystem::remove(hq / "Log/.dispatch-state/merge-pending/run_web-77");
  EXPECT_EQ(view(key).landing.state, "gone");

  // The drainer logged that it landed the branch later.
  test::write_file(hq / "Log/DRAIN.md", "2026-10-28 11:01 | merge-run: landed run/web-7 in /x (dev)\n"
                                        "2026-10-28 11:02 | merge-run: landed run/web-77 in " +
                                            repo.string() + " (main)  \n");
  l = view(key).landing;
  // The log also has a line for run/web-7, the start of this branch's name. Only the line with the
  // whole name may count, and its brackets give the base, despite the spaces after them.
  EXPECT_EQ(l.state, "landed");
  EXPECT_EQ(l.base, "main");

  // A set-aside branch in the repository the Repo line names wins over the drainer's line.
  sh("git branch cut/run/web-77 run/web-77", repo);
  // Setting aside is shown by a branch with cut/ before the old name. The drainer's line is still
  // in the log at this point, so this also settles which of the two wins.
  EXPECT_EQ(view(key).landing.state, "cut");

  // A record whose worktree is gone, in a repository with the set-aside branch: cut, with the record's places.
  write_record(repo, "run/web-77", home / "wt" / "gone");
  l = view(key).landing;
  EXPECT_EQ(l.state, "cut");
  // The worktree path is taken from the record even though no such folder exists; only the state
  // tells that the work was set aside.
  EXPECT_EQ(l.worktree, (home / "wt" / "gone").string());
}

TEST_F(TaskViewTest, GitInAnUnchosenRepositoryRunsNoHook) {
  const auto repo = make_repo("planted");
  // A repository an agent could plant: a hook that runs on every ref change.
  const auto marker = tmp.path() / "ran";
  test::write_file(repo / ".git/hooks/reference-transaction", "#!/bin/sh\ntouch " + marker.string() + "\n");
  // Git skips a hook that isn't executable, so without this the marker would be absent whatever
  // run_task_git did.
  std::filesystem::permissions(repo / ".git/hooks/reference-transaction", std::filesystem::perms(0755));
  // Renaming a branch changes refs, which is what this hook reacts to, so a plain git call here
  // would create the marker.
  auto moved = run_task_git(repo, {"branch", "-m", "main", "kept"});
  ASSERT_TRUE(moved && moved->success) << (moved ? moved->stderr : moved.error());
  // The two lookups prove that the rename took place, so the missing marker can't come from a
  // command that did nothing.
  EXPECT_TRUE(git_branch_exists(repo, "kept"));
  EXPECT_FALSE(git_branch_exists(repo, "main"));
  EXPECT_FALSE(std::filesystem::exists(marker));
  // A name with a double dot and a folder that doesn't exist both give a plain false.
  EXPECT_FALSE(git_branch_exists(repo, "cut/../x"));
  EXPECT_FALSE(git_branch_exists(home / "nowhere", "kept"));
}

}  // namespace
}  // namespace tamlix::runs
