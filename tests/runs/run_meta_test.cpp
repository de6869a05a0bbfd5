/*
 * Checks run records kept as runs/ID/meta.json under a data folder, and the stopping of a recorded
 * process. The record tests build a RunMeta in memory, write it into a fresh temporary folder and
 * read it back, so they see what a write makes of the record already there. One test sets a
 * rewriting thread against an update of the same record. The process test forks real children and
 * reads their state from /proc; it passes pid and start time together, because a pid alone can be
 * taken over by another process.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/ledger_forgotten.hpp"
#include "core/spawn.hpp"
#include "runs/run_meta.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Alive and not a zombie waiting for a parent that may never reap it.
bool running(pid_t pid) {
  // Signal 0 sends nothing and just asks whether the pid exists; a zombie still answers it, hence
  // the look at /proc.
  if (kill(pid, 0) != 0) return false;
  std::string stat = test::read_all("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold a ')', so the last one is searched for. The state
  // letter stands two characters on, as the S in "12 (a) b) S"; a text too short to hold it counts
  // as running.
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

core::RunMeta record(std::string id, std::int64_t started, std::string status = "running") {
  core::RunMeta m;
  m.run_id = std::move(id);
  m.turn_id = 7;
  m.prompt = "hello";
  m.brain = "viviro";
  m.started_at = started;
  m.status = std::move(status);
  return m;
}

TEST(RunMeta, CreatesReadsAndListsByStartThenId) {
  TempDir tmp;
  auto folder = create_run_record(tmp.path(), record("b", 20), "the prompt");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, tmp.path() / "runs" / "b");
  ASSERT_TRUE(write_run_meta(tmp.path(), record("a", 20, "finished")));
  ASSERT_TRUE(write_run_meta(tmp.path(), record("c", 10)));
  // Bad JSON, a folder without meta.json and a plain file under runs must neither hide the good
  // records nor appear in the list.
  test::write_file(tmp.path() / "runs" / "broken" / "meta.json", "{not json");
  fs::create_directories(tmp.path() / "runs" / "empty");
  test::write_file(tmp.path() / "runs" / "stray-file", "{}");
  EXPECT_EQ(test::read_all(tmp.path() / "runs" / "b" / "prompt.txt"), "the prompt");
  std::vector<std::string> ids;
  for (const auto& m : core::list_runs(tmp.path())) ids.push_back(m.run_id);
  // c started at 10 and comes first; a and b both started at 20, so the id settles their order
  // although b was written before a.
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
  ids.clear();
  for (const auto& m : running_runs(tmp.path())) ids.push_back(m.run_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b"}));
  EXPECT_FALSE(core::run_folder(tmp.path(), "../x"));
  EXPECT_FALSE(core::read_run_meta(tmp.path(), "missing"));
  EXPECT_TRUE(core::list_runs(tmp.path() / "nowhere").empty());
}

TEST(RunMeta, ARecordWithoutStatusDoesNotRead) {
  TempDir tmp;
  test::write_file(tmp.path() / "runs" / "x" / "meta.json",
                   R"({"run_id":"x","turn_id":1,"prompt":"p","brain":"viviro","predicted_speed":"q","pid":0,"started_at":1})");
  EXPECT_FALSE(core::read_run_meta(tmp.path(), "x"));
  EXPECT_TRUE(core::list_runs(tmp.path()).empty());
}

TEST(RunMeta, TheCancelOnDiskIsKept) {
  // Before each row the disk holds a cancel by owner. A row without a name keeps owner; phone
  // replaces it, even where the row's own flag is false.
  struct Case {
    bool cancelled;
    std::optional<std::string> by;
    std::optional<std::string> kept_by;
  } cases[] = {
      {false, std::nullopt, "owner"},
      {true, std::nullopt, "owner"},
      {true, "phone", "phone"},
      {false, "phone", "phone"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    core::RunMeta m = record("r", 1);
    m.cancelled = true;
    m.cancelled_by = "owner";
    ASSERT_TRUE(write_run_meta(tmp.path(), m));
    core::RunMeta later = record("r", 1);
    // The outcome shows that keeping the cancel does not throw away the rest of the later write.
    later.outcome = "ok";
    later.cancelled = c.cancelled;
    later.cancelled_by = c.by;
    ASSERT_TRUE(write_run_meta(tmp.path(), later));
    auto back = core::read_run_meta(tmp.path(), "r");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->cancelled);
    EXPECT_EQ(back->cancelled_by, c.kept_by);
    EXPECT_EQ(back->outcome, "ok");
  }
}

// The follow rewrites its copy of the record while Stop marks it: the mark
// is never lost between a writer's read of the record and its write, and
// the mark keeps what the follow had written.
TEST(RunMeta, AStopIsNeverLostToARewriteBesideIt) {
  TempDir tmp;
  for (int round = 0; round < 20; ++round) {
    const std::string id = "r" + std::to_string(round);
    core::RunMeta following = record(id, 1);
    following.session_id = "S";
    ASSERT_TRUE(write_run_meta(tmp.path(), following));
    std::atomic<bool> stopped{false};
    std::thread follow([&] {
      // At least 50 writes, and on until the mark has landed, so the two overlap. The copy written
      // here does not carry the mark, so a plain overwrite would erase it.
      for (int i = 0; i < 50 || !stopped.load(); ++i) (void)write_run_meta(tmp.path(), following);
    });
    auto marked = update_run_meta(tmp.path(), id, [](core::RunMeta& m) {
      m.cancelled = true;
      m.cancelled_by = "mac page at 1";
    });
    stopped = true;
    // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
    follow.join();
    ASSERT_TRUE(marked) << marked.error();
    EXPECT_EQ(marked->session_id, "S");
    auto back = core::read_run_meta(tmp.path(), id);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->cancelled) << "round " << round << ": the stop was lost";
    EXPECT_EQ(back->cancelled_by, "mac page at 1");
  }
  EXPECT_FALSE(update_run_meta(tmp.path(), "none", [](core::RunMeta&) {}));
}

TEST(RunMeta, AWriteMakesTheFolderAgainAndDropsForgottenPassages) {
  TempDir tmp;
  core::RunMeta m = record("r", 1);
  m.ledger = {{41, 0.5, "note", std::nullopt, "a.md", "first", false}, {42, 0.4, "note", std::nullopt, "b.md", "second", false}};
  ASSERT_TRUE(write_run_meta(tmp.path(), m));
  fs::remove_all(tmp.path() / "runs" / "r");
  core::add_forgotten_ledger_id(41);
  // m still lists passage 41 in memory, so its absence below comes from the forgotten id and not
  // from the caller's copy.
  ASSERT_TRUE(write_run_meta(tmp.path(), m));
  auto back = core::read_run_meta(tmp.path(), "r");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->ledger.size(), 1u);
  EXPECT_EQ(back->ledger[0].id, 42u);
}

TEST(RunMeta, CrossingNotesNeedARealMoveToTheRunsBrain) {
  // a gives a note, trimmed of its outer spaces. b crossed from codex to codex, which is no move;
  // c names gemini while the run is on codex. The ending in d and e is 22 bytes long, so they come
  // to 201 and 200.
  struct Case {
    std::string id;
    std::uint64_t turn;
    core::Crossing crossed;
    std::string brain;
  } cases[] = {
      {"a", 1, {"viviro", " usage ran out, so this turn is on codex "}, "codex"},
      {"b", 2, {"codex", "usage ran out, so this turn is on codex"}, "codex"},
      {"c", 3, {"viviro", "usage ran out, so this turn is on gemini"}, "codex"},
      {"d", 4, {"viviro", std::string(179, 'x') + " this turn is on codex"}, "codex"},
      {"e", 5, {"viviro", std::string(178, 'x') + " this turn is on codex"}, "codex"},
  };
  TempDir tmp;
  std::int64_t at = 1;
  for (const Case& c : cases) {
    core::RunMeta m = record(c.id, at++);
    m.turn_id = c.turn;
    m.brain = c.brain;
    m.crossed = c.crossed;
    ASSERT_TRUE(write_run_meta(tmp.path(), m));
  }
  auto notes = crossing_notes(tmp.path());
  // 201 bytes is one too many; 200 is kept.
  EXPECT_EQ(notes, (std::map<std::uint64_t, std::string>{
                       {1, "usage ran out, so this turn is on codex"},
                       {5, std::string(178, 'x') + " this turn is on codex"}}));
}

// A session leader that ignores TERM and has a child of its own.
struct Leader {
  pid_t pid = 0;
  pid_t inner = 0;
};
Leader start_leader(bool ignore_term) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t leader = fork();
  if (leader == 0) {
    // Both calls come before the pid goes down the pipe, so once the parent's read returns, the
    // child already leads its own session and, if asked to, ignores TERM.
    setsid();
    if (ignore_term) signal(SIGTERM, SIG_IGN);
    // Forked after setsid, so it belongs to the leader's new group and a signal to that group
    // reaches it too.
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
  (void)!read(fds[0], &inner, sizeof inner);
  close(fds[0]);
  close(fds[1]);
  return {leader, inner};
}

TEST(RunMeta, StopsOnlyTheRecordedSessionLeaderAndItsGroup) {
  // To kill(), pid 0 means the caller's own process group, so a record without a real pid must be
  // refused.
  EXPECT_FALSE(stop_run_process(0, 1));
  // A child in the test's own session is not a run of ours.
  pid_t plain = fork();
  if (plain == 0) {
    pause();
    _exit(0);
  }
  // The start time is right here, so the refusal rests on the child not leading a session.
  EXPECT_FALSE(stop_run_process(static_cast<std::uint32_t>(plain), process_started_at(plain)));
  EXPECT_TRUE(running(plain));
  kill(plain, SIGKILL);
  waitpid(plain, nullptr, 0);

  Leader l = start_leader(true);
  ASSERT_GT(l.inner, 0);
  const auto pid = static_cast<std::uint32_t>(l.pid);
  const auto started = process_started_at(pid);
  ASSERT_TRUE(started);
  // The pid recorded for a run that started long before this process: the
  // number was taken over, and the process is left alone.
  EXPECT_FALSE(stop_run_process(pid, *started - 60));
  EXPECT_FALSE(stop_run_process(pid, std::nullopt));
  EXPECT_TRUE(running(l.pid));

  // The recorded process itself: TERM is ignored, so it is killed after the
  // probes, with the rest of its group.
  std::thread reaper([&] { waitpid(l.pid, nullptr, 0); });
  const auto before = std::chrono::steady_clock::now();
  // The leader is this test's own child and, once killed, would stay a zombie that still answers
  // signal 0. The reaper thread waits on it meanwhile, so that its pid can vanish.
  EXPECT_TRUE(stop_run_process(pid, started));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1900));
  reaper.join();
  // The inner process is no child of the test and cannot be waited for, so it is polled for up to
  // 5 seconds (50 times 100 ms).
  for (int i = 0; i < 50 && running(l.inner); ++i) usleep(100000);
  EXPECT_FALSE(running(l.inner)) << "the group's other process outlived the stop";
}

}  // namespace
}  // namespace tamlix::runs
