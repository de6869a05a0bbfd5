// The demo's board and run-record writers, on a real HQ folder.
#include "demo/demo_status.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::demo;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

// This form of `parse` throws on text that isn't JSON, so a half-written or damaged board fails
// the test that reads it.
Json board_of(const fs::path& hq) { return Json::parse(read_all(hq / "STATUS.json")); }

}  // namespace

TEST(DemoStatus, EventsStayNewestFirstAndAtMostSixty) {
  TempDir hq;
  // Numbers 0 to 60 make 61 events, one more than the board keeps. Event 0 drops off the end,
  // which leaves 60 at index 0 and 1 at index 59.
  for (int i = 0; i < 61; ++i)
    ASSERT_TRUE(update_demo_status(hq.path(), [&](Json& b) { push_status_event(b, {{"n", i}}); }));
  const Json b = board_of(hq.path());
  ASSERT_EQ(b["events"].size(), 60u);
  EXPECT_EQ(b["events"][0]["n"], 60);
  EXPECT_EQ(b["events"][59]["n"], 1);
  EXPECT_TRUE(b["teams"].is_object());
  EXPECT_TRUE(core::parse_utc_stamp(b["updated"].get<std::string>()));
  // Two-space indentation, keys in the order they came, no final newline.
  const std::string text = read_all(hq.path() / "STATUS.json");
  // `teams` ahead of `events` shows the insertion order is kept; sorted keys would put `events`
  // first.
  EXPECT_TRUE(text.starts_with("{\n  \"teams\": {},\n  \"events\": [")) << text.substr(0, 40);
  EXPECT_NE(text.back(), '\n');
  EXPECT_FALSE(fs::exists(hq / "STATUS.json.lock"));
}

TEST(DemoStatus, ABrokenBoardStartsAfresh) {
  TempDir hq;
  // The first two texts give no object to build on and are replaced whole. The third is an object
  // with a bad `teams`, so only that member is replaced and `keep` survives.
  for (const std::string bad : {"not json", "[1,2]", R"({"teams": 5, "keep": 1})"}) {
    write_all(hq / "STATUS.json", bad);
    ASSERT_TRUE(update_demo_status(hq.path(), [](Json& b) { b["teams"]["T"] = {{"state", "idle"}}; }));
    const Json b = board_of(hq.path());
    EXPECT_EQ(b["teams"]["T"]["state"], "idle") << bad;
    EXPECT_EQ(b.contains("keep"), bad.find("keep") != std::string::npos) << bad;
  }
}

TEST(DemoStatus, AStaleLockIsBrokenAndAFreshOneWaitedOut) {
  TempDir hq;
  const fs::path lock = hq / "STATUS.json.lock";
  fs::create_directory(lock);
  write_all(lock / "owner", "gone");
  // Dated last, because creating the `owner` file inside the folder sets the folder's time to now.
  // At 31 seconds old the lock counts as abandoned, and it is removed although it isn't empty.
  set_mtime(lock, core::unix_now_secs() - 31);
  EXPECT_TRUE(update_demo_status(hq.path(), [](Json& b) { b["x"] = 1; }));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(board_of(hq.path())["x"], 1);

  fs::create_directory(lock);
  const auto started = std::chrono::steady_clock::now();
  // This lock is brand new, so the writer waits for it and then gives up. The test really spends
  // those seconds, nearly five at the least.
  auto busy = update_demo_status(hq.path(), [](Json& b) { b["x"] = 2; });
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "STATUS.json is busy");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  // Still 1 from the earlier update: giving up means the change to 2 never reached the file.
  EXPECT_EQ(board_of(hq.path())["x"], 1);
  EXPECT_TRUE(fs::exists(lock));  // the other writer's lock is left to it
}

TEST(DemoStatus, TheRunningSampleTeamAndItsHeartbeat) {
  TempDir hq;
  // The third argument is when the work began, 2820 seconds or 47 minutes before the board's own
  // time, and it comes back as `since`.
  ASSERT_TRUE(demo_status_json(hq.path(), 1700000000, 1700000000 - 2820, 4242));
  Json b = board_of(hq.path());
  // A reference into `b`, so it must not be used once `b` is read again further down.
  const Json& team = b["teams"][RunningSample::key];
  EXPECT_EQ(team["state"], "running");
  EXPECT_EQ(team["since"], core::utc_stamp(1700000000 - 2820));
  EXPECT_EQ(team["live"]["4242"]["pid"], 4242);
  EXPECT_EQ(team["progress"]["of"], 5);
  std::vector<std::string> keys;
  for (auto& [k, v] : team.items()) keys.push_back(k);
  // The order is compared as well as the names, since the keys are written in the order they were
  // added.
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "since", "task", "heartbeat", "agents", "last_task", "live",
                                            "progress"}));

  ASSERT_TRUE(demo_heartbeat(hq.path()));
  // The old stamp lies in 2023, so a heartbeat taken from the present clock can't equal it.
  EXPECT_NE(board_of(hq.path())["teams"][RunningSample::key]["heartbeat"], core::utc_stamp(1700000000));

  // An idle team's heartbeat is left alone while `updated` still moves.
  ASSERT_TRUE(update_demo_status(hq.path(), [](Json& b) {
    b["teams"][RunningSample::key]["state"] = "idle";
    b["teams"][RunningSample::key]["heartbeat"] = "old";
    b["updated"] = "old";
  }));
  // Goes straight to the file because `update_demo_status` puts a stamp of its own in `updated`,
  // as the sixty-event test shows. The lambda runs before `write_all` is entered, so the board is
  // read before it is overwritten.
  write_all(hq / "STATUS.json", [&] {
    Json j = board_of(hq.path());
    j["updated"] = "old";
    return j.dump(2);
  }());
  ASSERT_TRUE(demo_heartbeat(hq.path()));
  b = board_of(hq.path());
  EXPECT_EQ(b["teams"][RunningSample::key]["heartbeat"], "old");
  EXPECT_NE(b["updated"], "old");
}

TEST(DemoStatus, RequestRecordsReadLikePs) {
  EXPECT_EQ(lstart_text(0, 0), "Thu Jan  1 00:00:00 1970");
  // The second argument is an offset in seconds added to the time: one hour back from the epoch
  // crosses into the previous day and year. The day of the month is padded to two places, as "Jan
  // 1" above shows.
  EXPECT_EQ(lstart_text(0, -3600), "Wed Dec 31 23:00:00 1969");
  EXPECT_EQ(lstart_text(1700000000, 3600), "Tue Nov 14 23:13:20 2023");
  TempDir hq;
  auto three = write_demo_request_record(hq.path(), 77, 0, 0, "the request", "");
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(*three, hq / "Log/.dispatch/req-77.txt");
  // An empty last argument leaves its line out, so the record has three lines; the next call
  // passes a sentence and gets four. The same pid gives the same file, which is replaced rather
  // than added to.
  EXPECT_EQ(read_all(*three), "77\nThu Jan  1 00:00:00 1970\nthe request\n");
  auto four = write_demo_request_record(hq.path(), 77, 0, 0, "title", "sentence");
  ASSERT_TRUE(four);
  EXPECT_EQ(read_all(*four), "77\nThu Jan  1 00:00:00 1970\ntitle\nsentence\n");

  TempDir blocked;
  // A plain file named `Log` makes it impossible to create `Log/.dispatch`, which is a failure
  // that doesn't depend on permissions.
  write_all(blocked / "Log", "a file where the folder goes");
  EXPECT_FALSE(write_demo_request_record(blocked.path(), 1, 0, 0, "x", ""));
}

TEST(DemoStatus, TheReaperWaitsForItsChild) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // `_exit` ends the child at once. With a plain return it would go on running the remaining tests
  // as a second copy of the program.
  if (pid == 0) ::_exit(3);
  reap_child(pid);
  // Signal 0 sends nothing and only asks whether the pid exists. A zombie still exists, so -1
  // shows the child was collected and not merely finished.
  EXPECT_EQ(::kill(pid, 0), -1);  // reaped: the pid is gone, no zombie left
}
