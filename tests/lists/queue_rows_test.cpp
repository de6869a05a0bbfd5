/*
 * Exercises the functions that write Markdown queue rows of the form "- [ ] words  <!-- key:value
 * ... -->": building a row, appending it under a day heading, finding it again, and rewriting its
 * words or status. A row is identified by its words and an optional added stamp, so several tests
 * check that an ambiguous or absent match returns an error instead of changing a guess. File tests
 * use a QUEUE.md in a temporary folder and compare its whole text. The last two tests cover the
 * fragment given to queue.sh and the reading of the drain log.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/files.hpp"
#include "lists/queue_rows.hpp"
#include "lists/rows.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_all;

TEST(QueueRowWriters, NewRowsAreFlattenedEncodedAndNeverEmpty) {
  QueueRowFields fields;
  fields.project = "garden";
  EXPECT_EQ(*new_queue_row("2026-01-31T09:00:00Z", "Book the plumber for Tuesday", "", fields),
            "- [ ] Book the plumber for Tuesday  <!-- status:queued added:2026-01-31T09:00:00Z kind:request project:garden -->");
  // These values are positional and land as to, re, answers and project, so reordering the
  // struct's fields breaks the expected trailer. A blank inside a value becomes %20, blanks around
  // " q-1 " are trimmed, and "-" counts as no value, so no project token appears.
  QueueRowFields all{std::string("web team"), std::string("Log/Reports/a b.md"), std::string(" q-1 "), std::string("-")};
  // The line break and the blank after it collapse to one space. Comment marks in the words are
  // split with a space, because an intact "-->" would end the trailer early.
  EXPECT_EQ(*new_queue_row("S", "  line one\n line two <!-- x -->", "reply", all),
            "- [ ] line one line two < !-- x -- >  <!-- status:queued added:S kind:reply to:web%20team re:Log/Reports/a%20b.md "
            "answers:q-1 -->");
  EXPECT_EQ(new_queue_row("S", " \t\n ", "", {}).error(), "a queue item needs some text");

  // The stamp comes back beside the row, so the caller can identify the row later. A reason has
  // its spaces turned into underscores, not into %20 as in to and re.
  auto [row, stamp] = *status_request_row(1769850000, "Fixed it", "needs-owner", std::string("worked in her turn"));
  EXPECT_EQ(row, "- [ ] Fixed it  <!-- status:needs-owner added:" + stamp + " kind:request reason:worked_in_her_turn -->");
  EXPECT_EQ(add_task_token("- [ ] a  <!-- status:queued -->", std::string("t20260131T090000Z-42")),
            "- [ ] a  <!-- status:queued task:t20260131T090000Z-42 -->");
  // A task id holding a space or a dot, or an empty one, leaves the row as it was and raises no
  // error.
  for (const char* odd : {"t 1", "t.1", ""})
    EXPECT_EQ(add_task_token("- [ ] a  <!-- status:queued -->", std::string(odd)), "- [ ] a  <!-- status:queued -->") << odd;
}

TEST(QueueRowWriters, AppendsGoUnderTodaysHeadingOnly) {
  TempDir tmp;
  fs::path file = tmp.path() / "QUEUE.md";
  ASSERT_TRUE(append_row_under_day(file, "2026-01-31", "- [ ] one"));
  EXPECT_EQ(read_all(file), "# Queue\n\n## 2026-01-31\n\n- [ ] one\n");
  ASSERT_TRUE(append_row_under_day(file, "2026-01-31", "- [ ] two"));
  EXPECT_EQ(read_all(file), "# Queue\n\n## 2026-01-31\n\n- [ ] one\n- [ ] two\n");

  // A heading inside a fence is an example, not the last day; a missing final line feed is added first.
  write_all(file, "# Queue\n\n## 2026-02-01\n```\n## 2026-01-31\n```\n- [ ] x");
  EXPECT_EQ(*last_day_heading(read_all(file)), "2026-02-01");
  // Only the last real heading is compared with the wanted day. It reads 2026-02-01, so a new
  // 2026-01-31 heading opens at the end, even though that day is earlier.
  ASSERT_TRUE(append_row_under_day(file, "2026-01-31", "- [ ] y"));
  EXPECT_EQ(read_all(file), "# Queue\n\n## 2026-02-01\n```\n## 2026-01-31\n```\n- [ ] x\n\n## 2026-01-31\n\n- [ ] y\n");

  EXPECT_EQ(append_row_under_day(tmp.path() / "gone" / "QUEUE.md", "2026-01-31", "- [ ] z").error(),
            "HQ root is not a directory: " + (tmp.path() / "gone").string());
  EXPECT_FALSE(fs::exists(tmp.path() / "QUEUE.md.lock.d"));
}

TEST(QueueRowWriters, RowsAreFoundByWordsAndStampOutsideFences) {
  // Line numbers count from zero: the twins are 0 and 1, the "one" rows 2 and 3, and the fenced
  // copy 5.
  std::string text =
      "- [ ] twin  <!-- status:queued -->\n- [ ] twin  <!-- status:queued -->\n"
      "- [ ] one  <!-- status:queued added:A -->\n- [ ] one  <!-- status:done -->\n```\n- [ ] one  <!-- status:queued added:A -->\n```\n";
  auto lines = raw_lines(text);
  EXPECT_EQ(find_queue_row(lines, "one", std::string("A"), "editing")->line, 2u);
  EXPECT_EQ(find_queue_row(lines, "one", std::nullopt, "editing")->line, 3u);
  EXPECT_EQ(find_queue_row(lines, "twin", std::nullopt, "deleting").error(),
            "2 queue rows read \"twin\" with added:- — not deleting a guess");
  EXPECT_EQ(find_queue_row(lines, "gone", std::string("B"), "editing").error(),
            "no queue row reads \"gone\" with added:B — it may have been cleared or edited; reload");
  EXPECT_EQ(count_matching_rows(text, "one", std::string("A")), 1u);
}

TEST(QueueRowWriters, EditingWordsKeepsTheBoxAndOneEditedStamp) {
  // The old edited token is dropped and the new one goes last, so repeated edits never pile up
  // stamps. A row without a trailer gets new words and no stamp.
  EXPECT_EQ(*edit_row_words("- [x] old words  <!-- status:done edited:2026-01-01T00:00:00Z team:ops -->", "new words", "S"),
            "- [x] new words  <!-- status:done team:ops edited:S -->");
  EXPECT_EQ(*edit_row_words("- [ ] old words", "new words", "S"), "- [ ] new words");
  EXPECT_FALSE(edit_row_words("  - [ ] indented", "x", "S"));
  EXPECT_EQ(tokens_except_edited("status:done edited:X team:ops Edited:Y note"),
            (std::vector<std::string>{"status:done", "team:ops", "note"}));
}

TEST(QueueRowWriters, ARewriteThatKeepsBeingOverwrittenWritesNothing) {
  TempDir tmp;
  fs::path file = tmp.path() / "QUEUE.md";
  write_all(file, "- [ ] a  <!-- status:queued -->\n");
  int attempts = 0;
  // Each call changes the file after its text was read, so the computed "lost" is discarded and
  // the work starts again. After the fifth attempt it gives up, and the {} in the message takes
  // the count.
  auto wrote = rewrite_queue_text(
      file,
      [&](const std::string& text) -> Result<std::optional<std::string>> {
        ++attempts;
        // Someone who ignores the lock writes while the change is computed.
        write_all(file, text + "- [ ] hand edit " + std::to_string(attempts) + "\n");
        return std::optional<std::string>{"lost"};
      },
      "kept changing ({} attempts)");
  EXPECT_EQ(wrote.error(), "kept changing (5 attempts)");
  EXPECT_EQ(attempts, 5);
  EXPECT_NE(read_all(file).find("hand edit 5"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp.path() / "QUEUE.md.lock.d"));

  EXPECT_EQ(rewrite_queue_file(file, "  ", [](const std::string&) { return Result<std::optional<std::string>>{}; }, "x", "y").error(),
            "which row? no text was given");
  // Rewriting refuses a missing file, whereas appending a row creates one.
  EXPECT_EQ(rewrite_queue_file(tmp.path() / "none.md", "a", [](const std::string&) { return Result<std::optional<std::string>>{}; }, "x", "y")
                .error(),
            (tmp.path() / "none.md").string() + " does not exist");
}

TEST(QueueRowWriters, LocalStatusMovesRewriteTheStatusAndReason) {
  TempDir tmp;
  fs::path file = tmp.path() / "QUEUE.md";
  struct Case {
    std::string line, from, to;
    std::optional<std::string> reason;
    std::string want;
  };
  // Requeueing drops the old reason, moving to needs-owner keeps it, and a given reason replaces
  // it. Moving to done also ticks the box.
  const std::vector<Case> cases = {
      {"- [ ] a  <!-- status:failed added:A reason:broke -->", "failed", "queued", std::nullopt,
       "- [ ] a  <!-- status:queued added:A -->"},
      {"- [ ] a  <!-- status:failed reason:broke -->", "failed", "needs-owner", std::nullopt,
       "- [ ] a  <!-- status:needs-owner reason:broke -->"},
      {"- [ ] a  <!-- status:dispatched -->", "dispatched", "done", std::nullopt, "- [x] a  <!-- status:done -->"},
      {"- [ ] a  <!-- status:failed reason:x -->", "failed", "dismissed", std::string("dismissed by owner"),
       "- [ ] a  <!-- status:dismissed reason:dismissed_by_owner -->"},
  };
  for (const auto& c : cases) {
    // Mixed line endings show that the rewritten line keeps its CRLF and the lines around it stay
    // byte for byte the same.
    write_all(file, "# Queue\r\n" + c.line + "\r\ntail\n");
    auto moved = set_row_status_local(file, "a", c.from, c.to, std::nullopt, c.reason);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(read_all(file), "# Queue\r\n" + c.want + "\r\ntail\n") << c.line;
  }
  write_all(file, "- [ ] a  <!-- status:failed -->\n- [ ] a  <!-- status:failed -->\n- [ ] b\n");
  EXPECT_EQ(set_row_status_local(file, "a", "failed", "queued", std::nullopt, std::nullopt).error(),
            "several failed rows read \"a\"; nothing changed");
  EXPECT_EQ(set_row_status_local(file, "a", "queued", "failed", std::nullopt, std::nullopt).error(), "no queued row reads \"a\"");
  // Row b counts as queued because an open box without a status defaults to that, so it is found,
  // but it has no trailer to rewrite.
  EXPECT_EQ(set_row_status_local(file, "b", "queued", "failed", std::nullopt, std::nullopt).error(), "the row has no comment");
}

TEST(QueueRowWriters, QueueShIsToldTheStampOrUniqueWords) {
  auto row = [](std::string text, std::optional<std::string> added) {
    core::QueueItem item;
    item.text = std::move(text);
    item.added = std::move(added);
    return item;
  };
  std::string text =
      "- [ ] Fix login  <!-- status:failed added:A -->\n- [ ] Fix login page  <!-- status:queued added:A -->\n"
      "- [ ] Ship  <!-- status:done added:B -->\n- [ ] Ship it\n";
  // Stamp B is on one row only, so it is preferred to the words. Stamp C is on none, so the words
  // are used instead.
  EXPECT_EQ(*queue_sh_fragment(text, row("Ship", std::string("B"))), "added:B");
  EXPECT_EQ(*queue_sh_fragment(text, row("ship", std::string("C"))), "ship");  // the untracked row has no status
  // Both ways fail here: stamp A is on two rows, and "Fix login" is also part of "Fix login page".
  EXPECT_EQ(queue_sh_fragment(text, row("Fix login", std::string("A"))).error(),
            "several queue rows look like this one, so HQ's queue.sh cannot tell which to move; nothing changed");
}

TEST(QueueRowWriters, TheDrainLogSaysWhatIsStartingNow) {
  std::string log =
      "2026-01-31 09:00 | DISPATCHING to web: Fix the login\n"
      "2026-01-31 09:01 | returned from web rc=0\n"
      "2026-01-31 09:02 | DISPATCHING to ops: Renew the cert \n";
  // The newest entry decides. The ops dispatch is last and has no return after it, so its row is
  // starting now; a later return or another dispatch line ends that.
  EXPECT_TRUE(drainer_dispatching_row(log, "Renew the cert"));
  EXPECT_FALSE(drainer_dispatching_row(log, "Fix the login"));
  EXPECT_FALSE(drainer_dispatching_row(log + "2026-01-31 09:03 | returned from ops rc=0\n", "Renew the cert"));
  EXPECT_FALSE(drainer_dispatching_row(log + "2026-01-31 09:04 | DISPATCHING to nobody\n", "Renew the cert"));
}

}  // namespace
}  // namespace tamlix::lists
