#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/files.hpp"
#include "runs/run_meta.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs {
namespace {

using test::TempDir;

// Alive and not a zombie waiting for a parent that may never reap it.
bool running(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::string stat = test::read_all("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

RunMeta record(std::string id, std::int64_t started, std::string status = "running") {
  RunMeta m;
  m.run_id = std::move(id);
  m.turn_id = 7;
  m.prompt = "hello";
  m.brain = "viviro";
  m.started_at = started;
  m.status = std::move(status);
  return m;
}

TEST(RunMeta, WritesReadsAndListsByStartThenId) {
  TempDir tmp;
  ASSERT_TRUE(write_run_prompt(tmp.path(), record("b", 20), "the prompt"));
  ASSERT_TRUE(write_run_meta(tmp.path(), record("a", 20, "finished")));
  ASSERT_TRUE(write_run_meta(tmp.path(), record("c", 10)));
  test::write_file(tmp.path() / "runs" / "broken" / "meta.json", "{not json");
  EXPECT_EQ(test::read_all(tmp.path() / "runs" / "b" / "prompt.txt"), "the prompt");
  std::vector<std::string> ids;
  for (const auto& m : list_run_records(tmp.path())) ids.push_back(m.run_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
  ids.clear();
  for (const auto& m : running_run_records(tmp.path())) ids.push_back(m.run_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b"}));
  EXPECT_FALSE(runs_dir(tmp.path(), "../x"));
  EXPECT_FALSE(read_run_meta(tmp.path(), "missing"));
}

TEST(RunMeta, AStoredCancellationSurvivesALaterWrite) {
  TempDir tmp;
  RunMeta m = record("r", 1);
  m.cancelled = true;
  m.cancelled_by = "owner";
  ASSERT_TRUE(write_run_meta(tmp.path(), m));
  RunMeta stale = record("r", 1);
  stale.outcome = "ok";
  ASSERT_TRUE(write_run_meta(tmp.path(), stale));
  auto back = read_run_meta(tmp.path(), "r");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->cancelled);
  EXPECT_EQ(back->cancelled_by, "owner");
  EXPECT_EQ(back->outcome, "ok");
}

TEST(RunMeta, CrossingNotesNeedARealMoveToThisBrain) {
  struct Case {
    Crossing crossed;
    std::string brain;
    std::optional<std::string> note;
  } cases[] = {
      {{"viviro", " usage ran out, so this turn is on codex "}, "codex", "usage ran out, so this turn is on codex"},
      {{"codex", "usage ran out, so this turn is on codex"}, "codex", std::nullopt},
      {{"viviro", "usage ran out, so this turn is on gemini"}, "codex", std::nullopt},
      {{"viviro", ""}, "codex", std::nullopt},
      {{"", "this turn is on codex"}, "codex", std::nullopt},
      {{"viviro", std::string(190, 'x') + " this turn is on codex"}, "codex", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(turn_brain_note(c.crossed, c.brain), c.note) << c.crossed.detail;
}

TEST(RunMeta, StopsOnlyASessionLeaderAndItsWholeGroup) {
  EXPECT_FALSE(stop_run_process(0));
  // A child in the test's own session is not a run of ours.
  pid_t plain = fork();
  if (plain == 0) {
    pause();
    _exit(0);
  }
  EXPECT_FALSE(stop_run_process(static_cast<std::uint32_t>(plain)));
  kill(plain, SIGKILL);
  waitpid(plain, nullptr, 0);

  // A session leader with a child that ignores TERM: both are gone after.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t leader = fork();
  if (leader == 0) {
    setsid();
    pid_t inner = fork();
    if (inner == 0) {
      signal(SIGTERM, SIG_IGN);
      pause();
      _exit(0);
    }
    (void)!write(fds[1], &inner, sizeof inner);
    pause();
    _exit(0);
  }
  pid_t inner = 0;
  ASSERT_EQ(read(fds[0], &inner, sizeof inner), static_cast<ssize_t>(sizeof inner));
  // Reap the leader as soon as it dies, as the run's follower does.
  std::thread reaper([&] { waitpid(leader, nullptr, 0); });
  EXPECT_TRUE(stop_run_process(static_cast<std::uint32_t>(leader)));
  reaper.join();
  for (int i = 0; i < 50 && running(inner); ++i) usleep(100000);
  EXPECT_FALSE(running(inner)) << "the group's other process outlived the stop";
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace tamlix::runs
