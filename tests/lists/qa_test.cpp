/*
 * Checks the QA list from both ends: how the QA.md table is read into rows, and how the qa.sh
 * script that adds to it is checked, restored and run. The reader is tested on text alone. The
 * script tests build two sorts of HQ in a temporary folder, one laid out by the program, whose
 * damaged script is put back from the kit, and one of the owner's own, whose script is left as it
 * stands. The last test follows a dismissed queue row through the script to the QA list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "hq/kit.hpp"
#include "hq/seed.hpp"
#include "lists/qa.hpp"
#include "lists/queue_change.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::write_file;

// Columns are found by these header names, not by fixed places, which the second table in the test
// below shows with fewer columns in another order.
constexpr std::string_view kHead =
    "| ID | Status | Done | Project | Owner's words | How to test it yourself | Report | Commit | Installed | Checked |\n"
    "|---|---|---|---|---|---|---|---|---|---|\n";

TEST(QaList, RowsAreReadByTheirColumnsAndOrderedByStatus) {
  // The last five rows must be refused. Their ids have eleven, nine and eleven characters after
  // "qa-" where ten are needed, or lack the space after the bar, or hold a G, which is no hex
  // digit.
  const std::string text = std::string("Free prose first.\n\n") + std::string(kHead) +
                           "| qa-0123456789 | untested | 2026-01-31T09:00Z | hq | Fix the popup | open it, press Esc |"
                           " Log/Reports/a.md | abc1234 | yes | - |\n"
                           "| qa-00000000aa | Passed | - | web | ship \\| the site | (no test line in the report) try the"
                           " form  | - | - | n/a | 2026-02-01: fine |\n"
                           "| qa-00000000bb | failed | - | hq | the dial | turn it | - | - | no | 2026-02-02 |\n"
                           "| qa-00000000cc |  | - | hq | blank status | - | - | - | unknown | - |\n"
                           "| qa-00000000dd | - | - | hq | - | (no test line in the report) | - | - | - | - |\n"
                           "| qa-00000000ee | untested | - | hq | no closing bar\n"
                           "| qa-0123456789A | untested | - | hq | upper hex |\n"
                           "| qa-012345678 | untested | - | hq | twelve |\n"
                           "| qa-01234567890 | untested | - | hq | fourteen |\n"
                           "|qa-0123456789 | untested | - | hq | no space |\n"
                           "| qa-012345678G | untested | - | hq | not hex |\n";
  const auto rows = read_qa_md(text);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  // Untested rows come first, then failed, then passed, and rows of equal status keep the table's
  // order. So 89, cc, dd and ee stay in sequence, while bb and aa change places.
  EXPECT_EQ(ids, (std::vector<std::string>{"qa-0123456789", "qa-00000000cc", "qa-00000000dd", "qa-00000000ee",
                                           "qa-00000000bb", "qa-00000000aa"}));
  ASSERT_EQ(rows.size(), 6u);
  const QaRow& first = rows[0];
  EXPECT_EQ(first.status, "untested");
  EXPECT_EQ(first.words, "Fix the popup");
  EXPECT_EQ(first.test, "open it, press Esc");
  EXPECT_FALSE(first.test_made_up);
  EXPECT_EQ(first.done, "2026-01-31T09:00Z");
  EXPECT_EQ(first.project, "hq");
  EXPECT_EQ(first.report, "Log/Reports/a.md");
  EXPECT_EQ(first.commit, "abc1234");
  EXPECT_EQ(first.installed, "yes");
  // A lone dash means no value in the optional columns. In the words column it gives an empty
  // string instead, as rows[2] shows.
  EXPECT_EQ(first.checked, std::nullopt);
  EXPECT_EQ(rows[1].status, "untested");  // an empty cell
  EXPECT_EQ(rows[2].status, "untested");  // a lone "-"
  EXPECT_EQ(rows[2].words, "");
  EXPECT_EQ(rows[2].test, std::nullopt);
  // The note about a missing test line is taken out of the text and kept as this flag. Nothing
  // follows the note in this row, so the test itself is unset; in the passed row the words after
  // it remain.
  EXPECT_TRUE(rows[2].test_made_up);
  // A row without its closing bar loses its last cell.
  EXPECT_EQ(rows[3].project, "hq");
  // The words "no closing bar" were that last cell.
  EXPECT_EQ(rows[3].words, "");
  const QaRow& passed = rows[5];
  EXPECT_EQ(passed.status, "passed");
  // A bar escaped with a backslash belongs to the cell and does not end it.
  EXPECT_EQ(passed.words, "ship | the site");
  EXPECT_EQ(passed.test, "try the form");
  EXPECT_TRUE(passed.test_made_up);
  EXPECT_EQ(passed.installed, "n/a");
  EXPECT_EQ(passed.checked, "2026-02-01: fine");

  // Another header, in another order and letter case, is followed by position; a missing column reads as empty.
  const auto other = read_qa_md("| ID | owner's WORDS | STATUS |\n|---|---|---|\n| qa-0123456789 | Ship it | Failed |\n");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].words, "Ship it");
  EXPECT_EQ(other[0].status, "failed");
  EXPECT_EQ(other[0].report, std::nullopt);
  EXPECT_TRUE(read_qa_md("no table at all\n").empty());
  EXPECT_EQ(normalized_words("  Fix\tthe  Popup \n"), "fix the popup");
}

// The checks run from the outside in: a script that is not there, one without its execute bit, a
// good one, and a path that cannot be examined at all. After that the two sorts of HQ show when a
// bad script is repaired and when it is only reported.
TEST(QaList, TheScriptIsCheckedAndPutBackBeforeItRuns) {
  test::TempDir tmp;
  // Both variables point into the temporary folder so that the user's real home and data folder
  // stay out of the test.
  test::ScopedEnv home("HOME", tmp.path().string());
  test::ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").string());
  const fs::path script = tmp / "qa.sh";
  EXPECT_EQ(check_qa_script(script).error(), fmt::format("qa.sh not found at {}", script.string()));
  write_file(script, "#!/bin/bash\n");
  // The mode is replaced, not added to, so the message can name 644 whatever the umask was.
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  EXPECT_EQ(check_qa_script(script).error(),
            fmt::format("qa.sh at {} is not executable (mode 644); run chmod +x on it", script.string()));
  fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_TRUE(check_qa_script(script));
  // A link to itself cannot be resolved, so stat fails for a reason other than a missing file.
  // Just the start of the sentence is compared, because the rest depends on the system.
  fs::create_symlink(tmp / "loop", tmp / "loop");
  EXPECT_TRUE(check_qa_script(tmp / "loop").error().starts_with(fmt::format("could not stat {}: ", (tmp / "loop").string())));

  // In an HQ the program made, a damaged qa.sh is the kit's again before it runs.
  const fs::path hq = tmp / "HQ";
  // The seeded VIVIRO.md and the laid-out machinery are what this HQ has and OwnHQ below lacks.
  write_file(hq / "VIVIRO.md", hq::seed_text("VIVIRO.md"));
  ASSERT_TRUE(hq::lay_out_hq_machinery(hq));
  const fs::path kept = hq / ".viviro" / "scripts" / "qa.sh";
  const std::string kit_text = read_all(kept);
  write_file(kept, "#!/bin/bash\necho damaged\n");
  // Text and mode are both spoilt, so both must be put back: the checks after the run compare the
  // text and ask for the execute bit again.
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const QaVerdict none = qa_verified(hq, std::nullopt);
  EXPECT_FALSE(none.verified);
  // This answer also shows which script ran, since the damaged one could not have given it.
  EXPECT_EQ(none.said, "no report landed");
  EXPECT_EQ(read_all(kept), kit_text);
  EXPECT_TRUE(check_qa_script(kept));
  // One that is the owner's own is left alone, and said.
  const fs::path own = tmp / "OwnHQ";
  write_file(own / ".viviro" / "scripts" / "qa.sh", "#!/bin/bash\n");
  const QaVerdict refused = qa_verified(own, std::string("Log/Reports/a.md"));
  EXPECT_FALSE(refused.verified);
  EXPECT_TRUE(refused.said.starts_with("qa.sh at ")) << refused.said;
  // Adding to the list goes through the same check as judging a report, so both give the same
  // sentence.
  EXPECT_EQ(qa_add(own, "- [x] x  <!-- status:done -->").error(), refused.said);
}

// The owner's Dismiss of a done row: the kit's own qa.sh judges its report
// and adds it; a qa.sh that cannot run stops the Dismiss with its reason.
TEST(QaList, DismissRunsTheKitsScriptOrSaysWhyItCannot) {
  test::TempDir tmp;
  test::ScopedEnv home("HOME", tmp.path().string());
  test::ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").string());
  const fs::path hq = tmp / "HQ";
  write_file(hq / "VIVIRO.md", hq::seed_text("VIVIRO.md"));
  ASSERT_TRUE(hq::lay_out_hq_machinery(hq));
  const fs::path kept = hq / ".viviro" / "scripts" / "qa.sh";
  write_file(kept, "#!/bin/bash\nexit 0\n");
  // The "Verified:" line in the reply is what the report offers as proof that the work was tried.
  write_file(hq / "Log" / "Reports" / "2026-01-31-web-dial.md",
            "# Web team\n\n## Reply\n\nDone.\n\nVerified: turned the dial in the app and it moved\n");
  const std::string line = "- [x] make the dial turn  <!-- status:done report:Log/Reports/2026-01-31-web-dial.md -->";
  write_file(hq / "QUEUE.md", "# Queue\n\n" + line + "\n");
  auto added = dismiss_queue_item(hq, "make the dial turn", std::nullopt);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->outcome, "qa");
  EXPECT_EQ(added->message, "Its report says it was verified, so it is on the QA list now. Dismissed.");
  // The script's output is read back with the program's own reader, so the two must agree on the
  // table's form.
  const auto rows = read_qa_md(read_all(hq / "QA.md"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(normalized_words(rows[0].words), "make the dial turn");
  // The row is not removed from the queue; it gains a dismissed stamp.
  EXPECT_NE(read_all(hq / "QUEUE.md").find("dismissed:"), std::string::npos);

  // The owner's own HQ: a qa.sh without its execute bit stops the Dismiss, and nothing changes.
  const fs::path own = tmp / "OwnHQ";
  write_file(own / ".viviro" / "scripts" / "qa.sh", "#!/bin/bash\n");
  const std::string queue = "- [x] ship it  <!-- status:done report:Log/Reports/x.md -->\n";
  write_file(own / "QUEUE.md", queue);
  const fs::path own_script = own / ".viviro" / "scripts" / "qa.sh";
  fs::permissions(own_script, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  EXPECT_EQ(dismiss_queue_item(own, "ship it", std::nullopt).error(),
            fmt::format("qa.sh at {} is not executable (mode 600); run chmod +x on it", own_script.string()));
  // The script is checked before the queue is written, so a refusal leaves the file exactly as it
  // was.
  EXPECT_EQ(read_all(own / "QUEUE.md"), queue);
  // With no qa.sh at all the row is dismissed, and not said to be on a list.
  fs::remove(own_script);
  // A missing script is treated differently from one that cannot run: there is no QA list to feed,
  // so the row may go, and the message says so.
  auto plain = dismiss_queue_item(own, "ship it", std::nullopt);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->outcome, "dismissed");
  EXPECT_EQ(plain->message, "Dismissed. This HQ has no qa.sh, so it is not on a QA list.");
}

}  // namespace
}  // namespace tamlix::lists
