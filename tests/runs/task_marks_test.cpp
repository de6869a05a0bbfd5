/*
 * Checks the seen and closed marks a task carries, kept as two JSON lists of report keys in the
 * data folder. Each test writes reports into the temporary HQ, marks them through the public calls
 * and reads the lists back. Those calls take no folder, so they depend on the environment and
 * settings the fixture sets up. Closing a task also marks it seen, which is why many checks look
 * at both lists.
 */
#include "runs/task_marks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/report_paths.hpp"
#include "runs/task_fixture.hpp"

namespace tamlix::runs {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class TaskMarksTest : public testing_support::TaskHome {
 protected:
  // Gives the raw text of a mark file, so that a needless rewrite with other bytes would show, not
  // just a changed list.
  std::string file(std::string_view name) const { return test::read_all(data / std::string(name)); }
};

TEST_F(TaskMarksTest, SeenAndClosedRoundTrip) {
  const std::string a = write_report("a.md", "# Web team\n\n## Reply\nDone: a\n");
  const std::string b = write_report("b.md", "# Web team\n\n## Reply\nDone: b\n");
  EXPECT_EQ(read_task_seen(), Strings{}) << "no file reads as none";
  EXPECT_EQ(read_task_closed(), Strings{});

  ASSERT_TRUE(task_mark_seen({.report = (hq / "Log/Reports/b.md").string()}));
  ASSERT_TRUE(task_close({.report = a}));
  // Only b was marked seen directly; a follows it because closing a task adds it to the seen list
  // as well.
  EXPECT_EQ(read_task_seen(), (Strings{b, a})) << "an absolute path is stored as its key";
  EXPECT_EQ(read_task_closed(), Strings{a});

  // Closing again, or marking a closed task seen, changes neither file.
  const std::string seen = file(reports::kTaskSeenFile), closed = file(reports::kTaskClosedFile);
  ASSERT_TRUE(task_close({.report = a}));
  ASSERT_TRUE(task_mark_seen({.report = a}));
  EXPECT_EQ(file(reports::kTaskSeenFile), seen);
  EXPECT_EQ(file(reports::kTaskClosedFile), closed);

  test::write_file(data / "task-closed.json", "{\"not\": \"a list\"}");
  EXPECT_EQ(read_task_closed(), Strings{}) << "a damaged file reads as none";
}

TEST_F(TaskMarksTest, RefusesWhatIsNoReportAndMarksNothing) {
  // A folder with a report's name passes the name check and so reaches the plain file check.
  fs::create_directories(hq / "Log/Reports/x.md");
  write_report("a.md", "x\n");
  const struct {
    std::string report;
    std::string error;
  } cases[] = {
      {"a.md", "that is not one of HQ's reports"},
      {"Log/Reports/../a.md", "that is not one of HQ's reports"},
      {"Log/Reports/gone.md", "that report isn't there"},
      {"Log/Reports/x.md", "that report isn't a plain file"},
  };
  // Both calls must refuse with the same words. The asserts stop the test before error() is read
  // from a result that succeeded.
  for (const auto& c : cases) {
    const auto seen = task_mark_seen({.report = c.report});
    ASSERT_FALSE(seen) << c.report;
    EXPECT_EQ(seen.error(), c.error) << c.report;
    const auto closed = task_close({.report = c.report});
    ASSERT_FALSE(closed) << c.report;
    EXPECT_EQ(closed.error(), c.error) << c.report;
  }
  EXPECT_FALSE(fs::exists(data / reports::kTaskSeenFile));
  EXPECT_FALSE(fs::exists(data / reports::kTaskClosedFile));
}

TEST_F(TaskMarksTest, CloseThatFailsLeavesTheTaskSeenNotClosed) {
  const std::string a = write_report("a.md", "x\n");
  // A folder with something in it, standing where the closed list belongs, can't be replaced by a
  // file, so the write fails. The seen mark is already stored by then and stays.
  fs::create_directories(data / "task-closed.json" / "in-the-way");
  ASSERT_FALSE(task_close({.report = a}));
  EXPECT_EQ(read_task_seen(), Strings{a});
  EXPECT_TRUE(fs::is_directory(data / "task-closed.json"));
}

}  // namespace
}  // namespace tamlix::runs
