/*
 * Checks what happens to a finished run whose branch still waits to merge: task_keep_in lands it
 * on main through merge-run.sh, and task_cut_in sets it aside under a cut/ name. A test first
 * builds the repo, worktree, merge record and report, then passes the report's key to a command
 * and compares the answer with what git, the files and read_task_in show. The record ties the
 * steps together, because a run without one is refused as no longer waiting. The parameterized
 * cases at the end run both commands on mismatched reports and records and check that nothing was
 * touched.
 */
#include "runs/keep_cut.hpp"

#include <gtest/gtest.h>

#include <string>

#include "runs/task_fixture.hpp"
#include "runs/task_view.hpp"

namespace tamlix::runs {
namespace {

using testing_support::quoted;
using testing_support::sh;
using testing_support::TaskHome;

class KeepCutTest : public TaskHome {
 protected:
  // GoogleTest calls only the most derived SetUp, so the base one has to be called here by hand.
  void SetUp() override {
    TaskHome::SetUp();
    install_kit_scripts();
    repo = make_repo("site");
  }

  // A finished run whose branch waits, with its merge record and its report.
  std::string waiting_run(int commits, const std::string& branch = "run/web-77") {
    // Stored in the fixture, not in a local, so that a test can check afterwards whether the
    // worktree is still there.
    wt = make_worktree(repo, branch, "site-77", commits);
    write_record(repo, branch, wt);
    // Returns the key that both commands and state() take. The NOT LANDED line and the merge
    // record name the same branch and worktree; a run where the two disagree is refused.
    return write_report("20261028-1100-web-site.md",
                        "# Web team — 2026-10-28\n\n## Brief\nRepo: " + repo.string() +
                            "\n\n## Reply\nDone: the new header\n\nNOT LANDED (exit 12): " + branch + " (" +
                            std::to_string(commits) + " commit(s)) waits in " + wt.string() +
                            "; the repo lock stayed busy\n");
  }

  // The file name is the branch with its slash turned into an underscore: run/web-77 is filed as
  // run_web-77. The path is fixed to that default branch.
  std::filesystem::path record() const { return hq / "Log/.dispatch-state/merge-pending/run_web-77"; }
  // A failed read returns its error text in place of the state, so the failing comparison shows
  // the reason.
  std::string state(const std::string& key) {
    auto v = read_task_in(TaskPlaces{hq, home, data}, key);
    return v ? v->landing.state : v.error();
  }

  // SetUp fills repo; wt stays empty until waiting_run or the test body makes a worktree.
  std::filesystem::path repo, wt;
};

TEST_F(KeepCutTest, KeepLandsTheBranchThroughTheKitsScript) {
  const auto key = waiting_run(2);
  auto kept = task_keep_in(hq, key);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, "Kept: run/web-77 is on main in " + repo.string());
  EXPECT_EQ(sh("git log --format=%s -1 main", repo), "c1\n");
  EXPECT_FALSE(std::filesystem::exists(record()));
  EXPECT_FALSE(std::filesystem::exists(wt));
  // The log line shows that the script did the landing. The refusal cases rely on the reverse: no
  // DRAIN.md means that no script ran.
  EXPECT_NE(test::read_all(hq / "Log/DRAIN.md").find("merge-run: landed run/web-77 in " + repo.string() + " (main)"),
            std::string::npos);
  EXPECT_EQ(state(key), "landed");
  // Landing removed the record, so a second keep is refused before anything is merged again.
  EXPECT_EQ(task_keep_in(hq, key).error(), "this run is no longer waiting to merge");
}

// The merge check runs the branch's code: kept from the window, as from the
// drainer, it runs inside the agents' sandbox, never beside the program.
TEST_F(KeepCutTest, KeepRunsTheMergeCheckInsideTheSandbox) {
  const auto key = waiting_run(1);
  // The base moved on, so the rebased branch is checked before it lands.
  sh("echo two > b.txt && git add b.txt && git commit -qm base-moved", repo);
  const std::filesystem::path seen = tmp.path() / "check" / "check-saw.txt";
  // The check's record stays its own inside a sandbox whose /tmp is its own.
  test::ScopedEnv record{"FAKE_CHECK_RECORD", seen.parent_path().string()};
  // The shell that runs the check expands the variable, not this test. It writes "outside" when
  // TAMLIX_SANDBOX is unset or empty.
  test::ScopedEnv check{"HQ_MERGE_CHECK", "printf '%s' \"${TAMLIX_SANDBOX:-outside}\" > " + quoted(seen)};
  auto kept = task_keep_in(hq, key);
  ASSERT_TRUE(kept) << kept.error();
  // Asserted before the content is read: a check that never ran could not have written "outside",
  // and the comparison below would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(seen)) << "the merge check did not run";
  EXPECT_NE(test::read_all(seen), "outside") << "the branch's merge check ran outside the sandbox";
}

TEST_F(KeepCutTest, KeepThatTheScriptRefusesSaysWhy) {
  const auto key = waiting_run(1);
  // Moves the main checkout off main, which is the condition the script refuses.
  sh("git checkout -q -b other", repo);
  auto kept = task_keep_in(hq, key);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "not kept: the main checkout is on 'other', not 'main'");
  // A refused keep leaves the record in place, so the run still counts as waiting.
  EXPECT_TRUE(std::filesystem::exists(record()));
  EXPECT_EQ(state(key), "waiting");
}

TEST_F(KeepCutTest, KeepWhoseScriptSaysNothing) {
  const auto key = waiting_run(1);
  // Replaces the installed script with one that fails without output, so the error has to come
  // from the program's own fallback text.
  test::write_file(hq / ".viviro/scripts/merge-run.sh", "#!/bin/bash\nexit 11\n");
  EXPECT_EQ(task_keep_in(hq, key).error(), "merge-run.sh could not land it");
  // Mode 0644 takes away the execute bits. The script still exists but can't be started, which has
  // its own message.
  std::filesystem::permissions(hq / ".viviro/scripts/merge-run.sh", std::filesystem::perms(0644));
  EXPECT_EQ(task_keep_in(hq, key).error(), "HQ has no merge-run.sh to run (or it isn't executable)");
}

TEST_F(KeepCutTest, CutSetsTheBranchAsideAndKeepsItsCommits) {
  const auto key = waiting_run(2);
  // Taken before the cut, because the old branch name is gone afterwards. Both rev-parse outputs
  // end in a newline, so they compare directly.
  const std::string tip = sh("git rev-parse run/web-77", repo);
  auto cut = task_cut_in(hq, key);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(*cut, "Cut: nothing merged; the work is kept on cut/run/web-77 in " + repo.string());
  EXPECT_EQ(sh("git rev-parse cut/run/web-77", repo), tip);
  EXPECT_FALSE(git_branch_exists(repo, "run/web-77"));
  // The tip of main is still the base commit; a keep of the same two commits would have moved it
  // to c1.
  EXPECT_EQ(sh("git log --format=%s -1 main", repo), "one\n");
  EXPECT_FALSE(std::filesystem::exists(record()));
  EXPECT_FALSE(std::filesystem::exists(wt));
  EXPECT_EQ(state(key), "cut");
  // A second press finds nothing waiting.
  EXPECT_EQ(task_cut_in(hq, key).error(), "this run is no longer waiting to merge");
}

TEST_F(KeepCutTest, CutOfABranchWithNothingBeyondItsBase) {
  // With zero commits the branch holds nothing beyond its base, so neither the old name nor the
  // cut/ name exists afterwards.
  const auto key = waiting_run(0);
  auto cut = task_cut_in(hq, key);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(*cut, "Cut: nothing merged; the work is kept on cut/run/web-77 in " + repo.string());
  EXPECT_FALSE(git_branch_exists(repo, "run/web-77"));
  EXPECT_FALSE(git_branch_exists(repo, "cut/run/web-77"));
}

TEST_F(KeepCutTest, CutWhileSomethingWorksInTheWorktree) {
  const auto key = waiting_run(1);
  // The shell changes into the worktree and then blocks on read, so a live process has its working
  // folder there during the cut.
  test::WaitingChild agent("/usr/bin/bash", {"-c", "cd " + quoted(wt) + " && read line"}, {"PATH=/usr/bin:/bin"});
  auto cut = task_cut_in(hq, key);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "the worktree was not retired: wt-retire: a process works in it");
  // The failed cut is not rolled back: the record is gone while the worktree and branch stay. That
  // is why the second cut below is refused as no longer waiting.
  EXPECT_FALSE(std::filesystem::exists(record()));
  EXPECT_TRUE(std::filesystem::exists(wt));
  EXPECT_TRUE(git_branch_exists(repo, "run/web-77"));
  EXPECT_EQ(task_cut_in(hq, key).error(), "this run is no longer waiting to merge");
}

struct RefusalCase {
  std::string name;
  std::string reply;       // the reply's landing line; {wt} stands for the worktree
  std::string record_branch;  // empty: no record
  // Points the record at a folder that was never made. The real worktree stays on disk, so the
  // mismatch comes from the record alone.
  bool worktree_gone = false;
  std::string error;
};

class KeepCutRefusals : public KeepCutTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(KeepCutRefusals, BothCommandsRefuseAndRunNothing) {
  const auto& c = GetParam();
  wt = make_worktree(repo, "run/web-77", "site-77", 1);
  std::string reply = c.reply;
  // Replaces the first {wt} only; 4 is the length of that marker.
  if (auto at = reply.find("{wt}"); at != std::string::npos) reply.replace(at, 4, wt.string());
  const auto key = write_report("20261028-1100-web-site.md", "# Web team\n\n## Reply\nDone: it\n" + reply + "\n");
  if (!c.record_branch.empty()) {
    write_record(repo, c.record_branch, c.worktree_gone ? home / "wt" / "gone" : wt);
    // A record filed under the run's branch that names another one.
    if (c.record_branch != "run/web-77")
      std::filesystem::rename(hq / "Log/.dispatch-state/merge-pending" / "run_web-78", record());
  }
  // Both commands run on the same setup, one after the other. That works only because a refused
  // keep changes nothing the cut depends on.
  EXPECT_EQ(task_keep_in(hq, key).error(), c.error) << c.name;
  EXPECT_EQ(task_cut_in(hq, key).error(), c.error) << c.name;
  EXPECT_TRUE(std::filesystem::exists(wt)) << c.name;
  EXPECT_TRUE(git_branch_exists(repo, "run/web-77")) << c.name;
  // Neither script ran: nothing was logged.
  EXPECT_FALSE(std::filesystem::exists(hq / "Log/DRAIN.md")) << c.name;
}

// "landed" and "none" have a good record but no waiting line in the reply, and "no record" has the
// reverse, so neither half is enough alone. The branch name with ".." counts as nothing waiting.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepCutRefusals,
    ::testing::Values(
        RefusalCase{"landed", "Landed: 1 commit(s) from run/web-77 are on main in /r.", "run/web-77", false,
                    "this run has nothing waiting to merge"},
        RefusalCase{"none", "", "run/web-77", false, "this run has nothing waiting to merge"},
        RefusalCase{"unsafe", "NOT LANDED (exit 12): run/../web (1 commit(s)) waits in {wt}; x", "", false,
                    "this run has nothing waiting to merge"},
        RefusalCase{"no record", "NOT LANDED (exit 12): run/web-77 (1 commit(s)) waits in {wt}; x", "", false,
                    "this run is no longer waiting to merge"},
        RefusalCase{"other branch", "NOT LANDED (exit 12): run/web-77 (1 commit(s)) waits in {wt}; x", "run/web-78",
                    false, "this run's merge record doesn't match its worktree"},
        RefusalCase{"worktree gone", "NOT LANDED (exit 12): run/web-77 (1 commit(s)) waits in {wt}; x", "run/web-77",
                    true, "this run's merge record doesn't match its worktree"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "no record"
      // becomes "no_record".
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

}  // namespace
}  // namespace tamlix::runs
