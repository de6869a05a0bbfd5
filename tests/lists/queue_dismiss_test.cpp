/*
 * Pins down what dismissing or clearing queue rows does to the list files of a temporary HQ
 * folder. The tests write list files, and in some cases small bash scripts under .viviro/scripts,
 * then compare the returned message or error and, where rows change, the text left in QUEUE.md. No
 * script exists until a test installs one, so the missing-script checks must come first. Steps
 * within a test build on the files left by earlier ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/json_text.hpp"
#include "core/json.hpp"
#include "lists/queue.hpp"
#include "lists/queue_change.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_all;

// An HQ folder saved in the settings, with the kit's scripts where they live.
class QueueHq : public testing::Test {
 protected:
  void SetUp() override {
    hq = tmp.path() / "HQ";
    fs::create_directories(hq / ".viviro" / "scripts");
  }
  void queue(const std::string& text) const { write_all(hq / "QUEUE.md", text); }
  std::string queue_text() const { return read_all(hq / "QUEUE.md"); }
  void script(const std::string& name, const std::string& body) const {
    fs::path file = hq / ".viviro" / "scripts" / name;
    write_all(file, "#!/bin/bash\n" + body);
    fs::permissions(file, fs::perms::owner_all);
  }

  TempDir tmp;
  fs::path hq;
};

TEST_F(QueueHq, ADoneRowIsStampedAndStaysOnTheQaList) {
  queue("# Queue\n\n- [x] Ship the thing  <!-- status:done added:2026-01-01T00:00:00Z -->\n- [ ] other  <!-- status:queued -->\n");
  // The QA row writes the words in another case and with a double space, and no qa.sh is
  // installed, so the expected answer depends on a match that ignores both.
  write_all(hq / "QA.md",
            "| ID | Status | Done | Project | Owner's words | How to test it yourself | Report | Commit | Installed | Checked |\n"
            "|---|---|---|---|---|---|---|---|---|---|\n"
            "| qa-0123456789 | untested | - | hq | ship  the THING | try it | - | - | n/a | - |\n");
  auto outcome = dismiss_queue_item(hq, " Ship the thing ", std::string("2026-01-01T00:00:00Z"));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(tamlix::test::compact(*outcome), R"({"outcome":"dismissed","message":"Dismissed. It stays on the QA list to try."})");
  // The dismissal stamp is the current time, so only its leading "20" and closing "Z" are checked.
  // The two halves also show that dismissed: goes after the existing fields and that the other row
  // keeps its text.
  std::string text = queue_text();
  EXPECT_TRUE(text.starts_with("# Queue\n\n- [x] Ship the thing  <!-- status:done added:2026-01-01T00:00:00Z dismissed:20")) << text;
  EXPECT_TRUE(text.ends_with("Z -->\n- [ ] other  <!-- status:queued -->\n")) << text;

  auto again = dismiss_queue_item(hq, "Ship the thing", std::string("2026-01-01T00:00:00Z"));
  EXPECT_EQ(again->message, "already dismissed");
}

TEST_F(QueueHq, QaShDecidesADoneRowThatIsNotOnTheList) {
  // verified passes only for Reports/good.md and otherwise prints its reason; add appends its
  // argument to added.txt beside the script, so the test can read back what was passed.
  script("qa.sh",
         "case \"$1\" in\n"
         "  verified) if [ \"$2\" = Reports/good.md ]; then echo 'Verified: by hand'; exit 0; fi;"
         " echo 'NOT VERIFIED: no Verified line'; exit 1;;\n"
         "  add) printf '%s\\n' \"$2\" >> \"$(dirname \"$0\")/added.txt\"; echo 'qa-0000000000 untested'; exit 0;;\n"
         "esac\n");
  queue("- [x] good  <!-- status:done report:Reports/good.md -->\n- [x] bad  <!-- status:done report:Reports/bad.md -->\n");
  auto good = dismiss_queue_item(hq, "good", std::nullopt);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->outcome, "qa");
  EXPECT_EQ(good->message, "Its report says it was verified, so it is on the QA list now. Dismissed.");
  // The row handed to add is the line as it stood before the dismissal, with no dismissed: field.
  EXPECT_EQ(read_all(hq / ".viviro/scripts/added.txt"), "- [x] good  <!-- status:done report:Reports/good.md -->\n");

  // "-" means the row has no added: stamp, so it finds this row just as std::nullopt finds the one
  // above.
  auto bad = dismiss_queue_item(hq, "bad", std::string("-"));
  ASSERT_TRUE(bad) << bad.error();
  EXPECT_EQ(bad->outcome, "closed");
  EXPECT_EQ(bad->message, "Not marked done: no Verified line. Closed instead, and not on the QA list.");
  std::string text = queue_text();
  // Closing clears the tick, replaces status:done in place, keeps report: and appends dismissed:.
  EXPECT_NE(text.find("- [ ] bad  <!-- status:closed report:Reports/bad.md dismissed:20"), std::string::npos) << text;
}

TEST_F(QueueHq, HandTickedRowsAreClosedOrSentThroughTheGate) {
  queue("- [x] by hand\n- [ ] waiting  <!-- status:queued -->\n- [x] failed one  <!-- status:failed added:2026-01-05T00:00:00Z -->\n");
  auto hand = dismiss_queue_item(hq, "by hand", std::nullopt);
  ASSERT_TRUE(hand) << hand.error();
  EXPECT_EQ(hand->message, "Not marked done: it was ticked by hand, with no report to check. Closed instead, and not on the QA list.");
  EXPECT_TRUE(queue_text().starts_with("- [ ] by hand  <!-- status:closed dismissed:20")) << queue_text();

  EXPECT_EQ(dismiss_queue_item(hq, "waiting", std::nullopt).error(), "only a done row can be dismissed; this one is queued");

  // No queue.sh: closed without a check.
  auto unchecked = dismiss_queue_item(hq, "failed one", std::string("2026-01-05T00:00:00Z"));
  ASSERT_TRUE(unchecked) << unchecked.error();
  EXPECT_EQ(unchecked->message, "Not marked done: HQ has no queue.sh to check it. Closed instead, and not on the QA list.");

  // queue.sh's QA gate refuses with its reason.
  queue("- [x] failed one  <!-- status:failed added:2026-01-05T00:00:00Z -->\n");
  // The script checks how it was called. "$*" joins arguments with single spaces, so the two
  // spaces after the stamp are what two empty trailing arguments give. Wrong arguments exit 9 and
  // a wait other than 0 exits 8, both without the refusal text expected below.
  script("queue.sh",
         "[ \"$*\" = 'set-if failed done added:2026-01-05T00:00:00Z  ' ] || { echo \"args: $*\"; exit 9; }\n"
         "[ \"$HQ_QA_WAIT_SECS\" = 0 ] || exit 8\n"
         "echo 'refused: NOT VERIFIED: the report has no Verified line'; exit 4\n");
  auto gated = dismiss_queue_item(hq, "failed one", std::string("2026-01-05T00:00:00Z"));
  ASSERT_TRUE(gated) << gated.error();
  EXPECT_EQ(gated->message, "Not marked done: the report has no Verified line. Closed instead, and not on the QA list.");
}

TEST_F(QueueHq, LookupsRefuseGuessesAndKnowClearedRows) {
  // The twins share their words and both lack added:, so nothing tells them apart and neither may
  // be picked.
  queue("- [x] twin  <!-- status:done -->\n- [x] twin  <!-- status:done -->\n");
  write_all(hq / "QUEUE-DONE.md", "## Cleared 2026-01-01 10:00\n\n- [x] shipped  <!-- status:done added:2026-01-01T00:00:00Z -->\n");
  EXPECT_EQ(dismiss_queue_item(hq, "twin", std::nullopt).error(),
            "2 queue rows read \"twin\" with added:- — not dismissing a guess");
  EXPECT_EQ(dismiss_queue_item(hq, "missing", std::string("2026-01-01T00:00:00Z")).error(),
            "no queue row reads \"missing\" with added:2026-01-01T00:00:00Z — it may have been cleared or edited; reload");
  // This row is found only in QUEUE-DONE.md, and that counts as success with outcome "already",
  // unlike the missing row above.
  auto cleared = dismiss_queue_item(hq, "shipped", std::string("2026-01-01T00:00:00Z"));
  ASSERT_TRUE(cleared);
  EXPECT_EQ(tamlix::test::compact(*cleared), R"({"outcome":"already","message":"already cleared"})");
  EXPECT_EQ(dismiss_queue_item(tmp.path() / "nope", "x", std::nullopt).error(),
            "HQ root is not a directory: " + (tmp.path() / "nope").string());
}

// The HQ folder is named by a page: its list files are read and written
// without following a link out of it.
TEST_F(QueueHq, ListFilesAreNotFollowedOutOfHq) {
  // The target holds a done row that could be dismissed, so the failures below come from the link
  // and not from the content.
  write_all(tmp.path() / "elsewhere.md", "- [x] Ship the thing  <!-- status:done -->\n");
  write_all(tmp.path() / "asks.md", "");
  fs::create_symlink(tmp.path() / "elsewhere.md", hq / "QUEUE.md");
  auto counts = read_queue_counts(hq);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error(), "could not read " + (hq / "QUEUE.md").string() + ": it is a symbolic link, which is not followed here");
  EXPECT_FALSE(dismiss_queue_item(hq, "Ship the thing", std::nullopt));
  EXPECT_EQ(read_all(tmp.path() / "elsewhere.md"), "- [x] Ship the thing  <!-- status:done -->\n");

  // fs::remove deletes the link and not its target, so queue() then creates a regular file inside
  // HQ.
  fs::remove(hq / "QUEUE.md");
  queue("- [x] Ship the thing  <!-- status:done -->\n");
  fs::create_symlink(tmp.path() / "asks.md", hq / "ASKS.md");
  ASSERT_TRUE(read_queue_counts(hq));  // an ASKS.md that cannot be read counts as empty
}

TEST_F(QueueHq, ClearingRunsTheKitsQueueScript) {
  EXPECT_EQ(clear_done_queue_items(hq).error(), "queue.sh not found at " + (hq / ".viviro/scripts/queue.sh").string());
  // answer is set when the call should succeed; when it is nullopt, refusal holds the expected
  // error.
  struct Case {
    std::string body;
    std::optional<std::string> answer;
    std::string refusal;
  };
  // On success stdout is returned trimmed, or a fixed sentence if nothing was printed. On failure
  // stderr becomes the error, and a silent script is reported by its exit status.
  const Case cases[] = {
      {"[ \"$1\" = clear ] && echo '  3 done item(s) moved to QUEUE-DONE.md  '", "3 done item(s) moved to QUEUE-DONE.md", ""},
      {"exit 0", "done — nothing was waiting to be cleared", ""},
      {"echo 'could not lock QUEUE.md' >&2; exit 1", std::nullopt, "could not lock QUEUE.md"},
      {"exit 3", std::nullopt, "queue.sh clear exited with status 3"},
  };
  for (const auto& c : cases) {
    script("queue.sh", c.body + "\n");
    auto result = clear_done_queue_items(hq);
    if (c.answer) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, *c.answer);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace tamlix::lists
