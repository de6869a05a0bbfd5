// The small readers the task view is built from, against the lines the kit
// writes and the paths replies name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runs/previews.hpp"
#include "runs/report_head.hpp"
#include "runs/task_view.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs {
namespace {

namespace fs = std::filesystem;

// Which fields get filled depends on the line's form: a landed line names the branch, base and
// repository, a waiting one the branch and worktree.
TEST(TaskHelpers, LandingLinesOfTheKit) {
  const Landing landed = reply_landing("Done: x\nLanded: 3 commit(s) from run-7 are on main in /Users/o/app.\n");
  EXPECT_EQ(landed.state, "landed");
  EXPECT_EQ(landed.commits, 3u);
  EXPECT_EQ(landed.branch, "run-7");
  EXPECT_EQ(landed.base, "main");
  EXPECT_EQ(landed.repo, "/Users/o/app");
  EXPECT_EQ(landed.worktree, "");

  // The reply ends its lines with CRLF. The note keeps the whole line without the carriage return,
  // while the worktree path stops at the semicolon.
  const Landing waiting =
      reply_landing("Done: x\r\nNOT LANDED (exit 11): run-7 (2 commit(s)) waits in /Users/o/wt/app-7; error: x\r\n");
  EXPECT_EQ(waiting.state, "waiting");
  EXPECT_EQ(waiting.commits, 2u);
  EXPECT_EQ(waiting.branch, "run-7");
  EXPECT_EQ(waiting.worktree, "/Users/o/wt/app-7");
  EXPECT_EQ(waiting.note, "NOT LANDED (exit 11): run-7 (2 commit(s)) waits in /Users/o/wt/app-7; error: x");

  // Without an exit code, a branch and a worktree there is nothing to wait for, so the state is
  // none and the count stays unset.
  const Landing none = reply_landing("NOT LANDED: the run ended without a reply\n");
  EXPECT_EQ(none.state, "none");
  EXPECT_FALSE(none.commits);
}

TEST(TaskHelpers, BranchNamesAndTheirRecords) {
  for (const std::string& bad : std::vector<std::string>{"-x", "/x", "a..b", "a b", "", std::string(200, 'b')})
    EXPECT_FALSE(safe_branch_name(bad)) << bad;
  EXPECT_TRUE(safe_branch_name("feature/x-1.2_b"));
  // The longest name tried that passes has 199 characters; 200 is refused above.
  EXPECT_TRUE(safe_branch_name(std::string(199, 'b')));
  // Slashes turn into underscores, so each branch maps to one file directly in the folder.
  EXPECT_EQ(merge_pending_file("/hq", "feature/login"), fs::path("/hq/Log/.dispatch-state/merge-pending/feature_login"));

  // Fields go by position, so the empty fifth line must stay an empty slug and not pull 123 up
  // into its place. Spaces around the repository are trimmed.
  const auto record = parse_merge_pending(" /r \nrun-7\n/wt/7\nmain\n\n123\nreport.md\n");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->repo, "/r");
  EXPECT_EQ(record->slug, "");
  // Three lines are too few, and an empty branch line refuses the record even though four lines
  // are there.
  EXPECT_FALSE(parse_merge_pending("/r\nrun-7\n/wt/7\n"));
  EXPECT_FALSE(parse_merge_pending("/r\n\n/wt/7\nmain\n"));
}

TEST(TaskHelpers, ResultPathsAndPageHeadings) {
  EXPECT_EQ(result_paths("see /Users/o/out/shot.png, and (~/site/index.html)."),
            (std::vector<std::string>{"/Users/o/out/shot.png", "~/site/index.html"}));
  // A path under /tmp, one that starts in the middle of a word and one directly under the root are
  // passed over; the repeated one is listed once.
  EXPECT_EQ(result_paths("/tmp/a.txt and x/Users/o/a.png and /a.png twice /Users/o/out/shot.png /Users/o/out/shot.png"),
            (std::vector<std::string>{"/Users/o/out/shot.png"}));
  const struct {
    const char* path;
    std::optional<std::string> kind;
  } kinds[] = {{"a.HTML", "page"}, {"b.Jpeg", "picture"}, {"c.webm", "video"}, {"d.pdf", "pdf"},
               {"e.txt", std::nullopt}, {"noext", std::nullopt}, {"dot.", std::nullopt}};
  for (const auto& k : kinds) EXPECT_EQ(result_kind(k.path), k.kind) << k.path;

  EXPECT_EQ(page_title("<html><title>Tea &amp; <b>cake</b> &mdash; home</title>"), "Tea & cake \u2014 home");
  EXPECT_EQ(page_title("<title>A &amp;mdash; B</title>"), "A &mdash; B") << "an escaped entity stays as written";
  // A blank title falls through to the first heading, where the line break and spaces shrink to
  // one space.
  EXPECT_EQ(page_title("<title> </title><h1 class=x>First\n  words</h1>"), "First words");
  EXPECT_FALSE(page_title("<title>never closed"));
}

TEST(TaskHelpers, FileTailStartsAtAWholeLine) {
  test::TempDir tmp;
  std::string log;
  // The log has to outgrow the 96 KiB limit used below, or nothing would be cut.
  for (int i = 0; log.size() < 100 * 1024; ++i) log += "line " + std::to_string(i) + " of the run's log\n";
  test::write_file(tmp / "run.stderr", log);
  const std::string tail = read_file_tail(tmp / "run.stderr", 96 * 1024);
  ASSERT_LE(tail.size(), 96u * 1024);
  EXPECT_TRUE(tail.starts_with("line ")) << tail.substr(0, 40);
  EXPECT_TRUE(log.ends_with(tail));
  // The byte just before the tail is a line feed, so no part of a line was kept.
  EXPECT_EQ(log[log.size() - tail.size() - 1], '\n');
  EXPECT_EQ(read_file_tail(tmp / "run.stderr", 1u << 20), log) << "a short file stays whole";
  EXPECT_EQ(read_file_tail(tmp / "gone", 10), "");
  test::write_file(tmp / "one", "no line feed at all");
  EXPECT_EQ(read_file_tail(tmp / "one", 5), "t all") << "without a line feed the whole tail stays";
  // The report reader keeps the start of the file, not its end.
  EXPECT_EQ(read_report_text(tmp / "one", 6), "no lin");
}

}  // namespace
}  // namespace tamlix::runs
