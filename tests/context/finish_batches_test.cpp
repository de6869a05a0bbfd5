/*
 * Checks the stored record of finished batches, the task links made from report paths, the
 * clipping of long labels and the lock around finishes. The record is a JSON list of pairs, a turn
 * id and its report paths, read back as a whole or not at all. The lock is one mutex for the
 * process, tested from a second thread.
 */
#include "context/finish_batches.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::context {
namespace {

TEST(FinishBatches, TheRecordWholeOrNotAtAll) {
  test::TempDir tmp;
  EXPECT_TRUE(read_finish_batches(tmp.path()).empty());

  test::write_file(tmp / "finish-batches.json",
                   R"([["turn-1", ["Log/Reports/a.md", "Log/Reports/b.md"]], ["turn-2", []]]  )" "\n");
  const auto batches = read_finish_batches(tmp.path());
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].turn_id, "turn-1");
  EXPECT_EQ(batches[0].reports, (std::vector<std::string>{"Log/Reports/a.md", "Log/Reports/b.md"}));
  EXPECT_EQ(batches[1].turn_id, "turn-2");
  EXPECT_TRUE(batches[1].reports.empty());

  // One bad entry empties the whole result: in the first case turn-1 is well formed but is dropped
  // along with turn-2. Text after the list is an error too, although blanks were accepted above.
  for (const char* bad : {R"([["turn-1", ["a.md"]], ["turn-2", "b.md"]])", R"([["turn-1", ["a.md"], "extra"]])",
                          R"([["turn-1", [3]]])", R"([[1, ["a.md"]]])", R"({"turn-1": ["a.md"]})",
                          R"([["turn-1", ["a.md"]]] x)", ""}) {
    test::write_file(tmp / "finish-batches.json", bad);
    EXPECT_TRUE(read_finish_batches(tmp.path()).empty()) << bad;
  }
}

TEST(FinishBatches, ReportTaskLinks) {
  // The label comes from the file name without folder and .md endings. The first two hyphenated
  // parts, normally date and time, are dropped if more parts follow: "a-b-c-d" gives "c d", while
  // "one-hyphen" keeps both.
  const struct {
    const char* path;
    const char* label;
  } cases[] = {
      {"Log/Reports/20260501-0930-finance-vat-return.md", "finance vat return"},
      {"/hq/Log/Reports/2026-05-01.md", "01"},
      {"plain.md.md", "plain"},
      {"one-hyphen", "one hyphen"},
      {"a-b-c-d", "c d"},
  };
  for (const auto& c : cases) {
    const core::TurnLink link = report_task_link(c.path);
    EXPECT_EQ(link.kind, "task");
    EXPECT_EQ(link.label, c.label) << c.path;
    EXPECT_EQ(link.target, c.path);
  }
  const std::string long_name = "d-t-" + std::string(61, 'x');
  EXPECT_EQ(report_task_link(long_name).label, std::string(60, 'x') + "\u2026");
}

TEST(FinishBatches, ClipCountsCharacters) {
  EXPECT_EQ(clip_with_ellipsis(std::string(60, 'a'), 60), std::string(60, 'a'));
  // The ellipsis comes on top of the limit, so a clipped text has 61 characters.
  EXPECT_EQ(clip_with_ellipsis(std::string(61, 'a'), 60), std::string(60, 'a') + "\u2026");
  EXPECT_EQ(clip_with_ellipsis("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
  EXPECT_EQ(clip_with_ellipsis("", 0), "");
}

TEST(FinishBatches, OneLockForTheWholeProcess) {
  auto held = held_finishes_lock();
  ASSERT_TRUE(held.owns_lock());
  bool taken_elsewhere = true;
  // The attempt needs its own thread, because trying a std::mutex that the same thread already
  // holds is undefined.
  std::thread other([&] {
    std::unique_lock<std::mutex> attempt(*held.mutex(), std::try_to_lock);
    taken_elsewhere = attempt.owns_lock();
  });
  other.join();
  EXPECT_FALSE(taken_elsewhere);
  held.unlock();
  // This call waits for the mutex, so it would hang if the unlock above had not come first.
  std::thread again([&] { taken_elsewhere = held_finishes_lock().owns_lock(); });
  again.join();
  EXPECT_TRUE(taken_elsewhere);
}

}  // namespace
}  // namespace tamlix::context
