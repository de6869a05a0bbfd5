/*
 * Drives the batching of finished work by hand: finishes are added with chosen times, then
 * finish_batch_tick is called with a chosen now, so no test waits on a real clock. A tick that
 * sends writes one transcript line, records the batch in finish-batches.json, empties the pending
 * list and calls the popup callback. A batch is due after 90 seconds without a new finish, or once
 * its oldest finish has waited ten minutes. A failed transcript write must leave the pending list
 * as it was.
 */
#include "turn/finish_batch.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "lists/transcript.hpp"
#include "support/test_support.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;

class FinishBatch : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path data = tmp / "data";
  void SetUp() override {
    fs::create_directories(data);
    // The pending list belongs to the process, not to the fixture or its folder, so it is emptied
    // before and after each test. Otherwise finishes would leak from one test into the next.
    forget_pending_finishes();
  }
  void TearDown() override { forget_pending_finishes(); }
  // A transcript that cannot be read counts as having no lines, so a test can ask before the first
  // batch has gone out.
  std::vector<core::Turn> lines() {
    auto read = lists::read_every_transcript_line(data / "transcript.jsonl");
    return read ? *read : std::vector<core::Turn>{};
  }
  // The popup as the window brings it up for a reply: each time is counted.
  int pops = 0;
  const std::function<void()> pop_up = [this] { ++pops; };
  // The folder is put in front of the name here, which is why the expected report paths below
  // start with Log/Reports/.
  static PendingFinish finish(std::string name, std::int64_t at, std::string team = "web", std::string summary = "ok") {
    return PendingFinish{"Log/Reports/" + name, std::move(team), std::move(summary), at};
  }
};

TEST(FinishBatchText, HeadsAndBullets) {
  const std::vector<std::pair<std::size_t, std::string>> heads = {{1, "One thing finished while you were busy:"},
                                                                  {2, "These two are done:"},
                                                                  {3, "These three are done:"},
                                                                  {4, "These 4 are done:"},
                                                                  {12, "These 12 are done:"}};
  for (const auto& [n, want] : heads) EXPECT_EQ(batch_head(n), want);

  struct Case {
    std::string team, summary, want;
  };
  const std::string long_summary = std::string(219, 'a') + " " + std::string(80, 'b');
  const std::vector<Case> cases = {
      {"", "Shipped it.", "- **the team**: Shipped it."},
      {"WebSite", "   ", "- **Web Site**: finished"},
      {"myAPI", " x ", "- **myAPI**: x"},
      // 220 characters kept, the space at the end trimmed, then the ellipsis.
      {"web", long_summary, "- **web**: " + std::string(219, 'a') + "\u2026"},
      {"the Garden agent", "done", "- **the Garden agent**: done"},
  };
  for (const auto& c : cases) EXPECT_EQ(batch_bullet(PendingFinish{"r", c.team, c.summary, 0}), c.want) << c.team;
}

TEST_F(FinishBatch, ASingleFinishGoesOutAfterNinetyQuietSeconds) {
  const std::int64_t t0 = 1'800'000'000;
  ASSERT_TRUE(add_pending_finish(data, finish("20261031-1405-web-fix-login.md", t0)));
  // The same report is refused a second time, and its later time must not restart the quiet count.
  // Counted from t0 + 1, the tick at t0 + 90 would see only 89 seconds and send nothing.
  EXPECT_FALSE(add_pending_finish(data, finish("20261031-1405-web-fix-login.md", t0 + 1)));
  EXPECT_FALSE(finish_batch_tick(data, t0 + 89, pop_up));
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(pops, 0);
  EXPECT_TRUE(finish_batch_tick(data, t0 + 90, pop_up));
  EXPECT_EQ(pops, 1);  // the batch brings the popup up, once
  const auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].role, "dovrin");
  EXPECT_EQ(l[0].text,
            "One thing finished while you were busy:\n\n- **web**: ok\n\nOpen any of them below to try it, keep it or "
            "read the log.");
  auto batches = nlohmann::json::parse(test::read_all(data / "finish-batches.json"));
  ASSERT_EQ(batches.size(), 1u);
  // A record is a pair: the id of the transcript line, then the report paths that line announced.
  EXPECT_EQ(batches[0][0], l[0].id);
  EXPECT_EQ(batches[0][1], nlohmann::json::array({"Log/Reports/20261031-1405-web-fix-login.md"}));
  EXPECT_TRUE(pending_finishes().empty());
  EXPECT_EQ(test::read_all(data / std::string(kPendingFinishesFile)), "[]");
}

TEST_F(FinishBatch, SteadyFinishesGoOutTogetherAfterTenMinutes) {
  const std::int64_t t0 = 1'800'000'000;
  // Ten finishes come a minute apart, at 0 to 540 seconds, and each tick runs 5 seconds after one,
  // so the quiet rule never holds.
  for (std::int64_t t = 0; t < 600; t += 60) {
    add_pending_finish(data, finish(fmt::format("r{}.md", t), t0 + t));
    EXPECT_FALSE(finish_batch_tick(data, t0 + t + 5, pop_up)) << t;
  }
  // The eleventh finish is 2 seconds old at the next tick. Only the age of the first one, 600
  // seconds, can send the batch.
  add_pending_finish(data, finish("last.md", t0 + 598));
  EXPECT_TRUE(finish_batch_tick(data, t0 + 600, pop_up));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(lines()[0].text.starts_with("These 11 are done:"));
}

TEST_F(FinishBatch, TheRecordKeeps200BatchesAndReplacesACorruptFile) {
  test::write_file(data / "finish-batches.json", "{not json");
  add_pending_finish(data, finish("a.md", 0));
  ASSERT_TRUE(finish_batch_tick(data, 1000, pop_up));
  EXPECT_EQ(nlohmann::json::parse(test::read_all(data / "finish-batches.json")).size(), 1u);

  nlohmann::json full = nlohmann::json::array();
  // The file is filled with t0 to t199, so the next batch makes 201 and the oldest must go. That
  // leaves t1 at index 0 and the new batch at index 199.
  for (int n = 0; n < 200; ++n) full.push_back(nlohmann::json::array({"t" + std::to_string(n), {"x.md"}}));
  test::write_file(data / "finish-batches.json", full.dump());
  add_pending_finish(data, finish("b.md", 0));
  ASSERT_TRUE(finish_batch_tick(data, 1000, pop_up));
  auto kept = nlohmann::json::parse(test::read_all(data / "finish-batches.json"));
  ASSERT_EQ(kept.size(), BATCH_KEEP);
  EXPECT_EQ(kept[0][0], "t1");
  EXPECT_EQ(kept[199][1], nlohmann::json::array({"Log/Reports/b.md"}));
}

TEST_F(FinishBatch, AFailedLineHoldsTheBatchInItsOrderAheadOfNewArrivals) {
  fs::create_directories(data / "transcript.jsonl");  // the append cannot write
  add_pending_finish(data, finish("a.md", 0));
  add_pending_finish(data, finish("b.md", 10));
  EXPECT_FALSE(finish_batch_tick(data, 1000, pop_up));
  EXPECT_EQ(pops, 0);  // nothing was said, so nothing comes up
  add_pending_finish(data, finish("c.md", 990));
  auto held = pending_finishes();
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[0].report, "Log/Reports/a.md");
  // The held finish keeps its first time. At the retry c.md is only 15 seconds old, so the batch
  // goes out because a.md has waited 1005 seconds; a time reset to 1000 would hold it back.
  EXPECT_EQ(held[0].at, 0);
  EXPECT_EQ(held[2].report, "Log/Reports/c.md");
  fs::remove_all(data / "transcript.jsonl");
  EXPECT_TRUE(finish_batch_tick(data, 1005, pop_up));
  EXPECT_NE(lines()[0].text.find("These three are done:"), std::string::npos);
  // The failed try recorded nothing; the one that went out holds all three.
  auto batches = nlohmann::json::parse(test::read_all(data / "finish-batches.json"));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0][1].size(), 3u);
}

TEST_F(FinishBatch, WhatWaitsWhenTheProgramClosesIsAnnouncedAfterTheNextStart) {
  add_pending_finish(data, finish("a.md", 100, "", "   "));
  // This clears the list in memory only, so what comes back next must have been saved in the data
  // folder when the finish was added.
  forget_pending_finishes();  // the program ends
  restore_pending_finishes(data);
  restore_pending_finishes(data);  // a second read adds nothing twice
  ASSERT_EQ(pending_finishes().size(), 1u);
  ASSERT_TRUE(finish_batch_tick(data, 1000, pop_up));
  EXPECT_NE(lines()[0].text.find("- **the team**: finished"), std::string::npos);
}

}  // namespace
}  // namespace tamlix::turn
