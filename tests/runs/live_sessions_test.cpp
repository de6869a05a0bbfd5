/*
 * Checks how a process id is turned into the log its agent is writing. The early tests take the
 * steps one at a time: session files, dispatch records, Codex rollouts, agy report logs and file
 * times. The later ones run live_session_log over a whole home layout, some with real child
 * processes whose folder and start time can be looked up. Found paths are remembered in caches
 * that outlive a single lookup, so a test that needs a fresh search has to empty them first.
 */
#include "runs/live_sessions.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/spawn.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::runs;
using test::set_mtime;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// A stand-in agent: a script named like the agent program, started in its
// own process group with `cwd` as its working folder, alive until dropped.
class FakeAgent {
 public:
  // Agents with the same bin and program share one script file; only the first constructor writes
  // it.
  FakeAgent(const fs::path& bin, const std::string& program, const fs::path& cwd) {
    const fs::path script = bin / program;
    if (!fs::exists(script)) {
      // The sleep is a child of the script, so ending the agent means ending two processes.
      write_file(script, "#!/bin/bash\nsleep 600 &\nwait\n");
      fs::permissions(script, fs::perms::owner_all);
    }
    // Both child and parent call setpgid, so the group exists whichever of them runs first after
    // the fork.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // The child leaves with _exit, so it never runs the test program's exit handlers or flushes
      // its copied output buffers.
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execl(script.c_str(), script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    // Ready once /proc shows the script running in its folder.
    test::eventually([&] {
      // Filled instead of throwing when the link can't be read; the condition then simply fails
      // and is tried again.
      std::error_code ec;
      const auto at = fs::read_symlink(fmt::format("/proc/{}/cwd", pid_), ec);
      std::ifstream cmd(fmt::format("/proc/{}/cmdline", pid_));
      std::string line;
      std::getline(cmd, line);
      // The folder alone is not enough: between chdir and exec the child is already there but
      // still shows the test program's command line. The link holds a resolved path, so cwd must
      // contain no symlinks.
      return !ec && at == cwd && line.find(program) != std::string::npos;
    });
  }
  // A negative pid signals the whole group, which takes the sleep down with the script. The
  // waitpid call then reaps the script so that no zombie keeps its pid.
  ~FakeAgent() {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and reap the same pid a second time.
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Read from the running process, so call it only while the agent is alive.
  std::int64_t started() const { return core::process_stat(pid())->started_at; }

 private:
  pid_t pid_ = -1;
};

struct Homes {
  // Declared first because the paths below are built from it, and members are initialized in the
  // order of declaration.
  TempDir tmp;
  fs::path hq = tmp / "HQ";
  fs::path project = tmp / "work/proj";
  // The last folder is left empty; the drain record test sets data_dir itself.
  AgentHomeDirs dirs{tmp / "home/.viviro", tmp / "home/.codex", fs::path()};
  // Small pids such as 500 are made up and could turn up in more than one test, so the caches are
  // emptied to keep an earlier test's path from answering.
  Homes() {
    fs::create_directories(hq / "Log/Reports");
    fs::create_directories(project);
    fs::create_directories(dirs.viviro);
    clear_session_caches();
  }
};

// The pid field is 1 in every file, whatever the file is called: a session is found by its file
// name. startedAt is in milliseconds.
std::string session_json(std::string_view id, std::string_view cwd) {
  return Json({{"pid", 1}, {"sessionId", id}, {"cwd", cwd}, {"startedAt", 1700000000123}}).dump();
}

// A Codex rollout whose session began `offset` seconds from `start`.
fs::path rollout(const fs::path& day, const std::string& name, std::int64_t start, std::int64_t offset,
                 const fs::path& cwd) {
  // The first 19 characters reach down to the second, and the fixed ending makes every start a
  // whole second.
  const std::string stamp = core::utc_stamp(start + offset).substr(0, 19) + ".000Z";
  const fs::path file = day / ("rollout-" + name + ".jsonl");
  // The file's modification time is the moment of writing, whatever session start it claims; a
  // test that needs an old file sets the time afterwards.
  write_file(file, Json({{"timestamp", stamp},
                         {"type", "session_meta"},
                         {"payload", {{"id", name}, {"timestamp", stamp}, {"cwd", cwd.string()}}}})
                           .dump() +
                       "\n" +
                       R"({"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\"]}"}})" +
                       "\n");
  return file;
}

}  // namespace

TEST(LiveSessions, SessionFileFieldsAndRefusedIds) {
  TempDir tmp;
  const std::string id64(64, 'a');
  struct Case {
    std::string text;
    bool usable;
    std::optional<std::int64_t> started;
    std::string cwd;
  };
  // Only a bad id or bad JSON makes a file unusable. An id may have up to 64 letters, digits and
  // hyphens; 65 are refused. A folder of the wrong type reads as empty, and a start that is text
  // or a fraction reads as absent. Milliseconds are cut to whole seconds: 999 gives 0 and
  // 1700000000999 gives 1700000000.
  const std::vector<Case> cases = {
      {Json({{"sessionId", id64}, {"cwd", "/w"}, {"startedAt", 999}}).dump(), true, 0, "/w"},
      {Json({{"sessionId", "abc-DEF-09"}, {"startedAt", 1700000000999}}).dump(), true, 1700000000, ""},
      {Json({{"sessionId", "abc"}, {"cwd", 5}, {"startedAt", "soon"}}).dump(), true, std::nullopt, ""},
      {Json({{"sessionId", "abc"}, {"startedAt", 1.5}}).dump(), true, std::nullopt, ""},
      {Json({{"sessionId", id64 + "a"}}).dump(), false, {}, ""},
      {Json({{"sessionId", "a_b"}}).dump(), false, {}, ""},
      {Json({{"sessionId", "../x"}}).dump(), false, {}, ""},
      {Json({{"sessionId", ""}}).dump(), false, {}, ""},
      {Json({{"sessionId", 7}}).dump(), false, {}, ""},
      {R"(["sessionId"])", false, {}, ""},
      {"{not json", false, {}, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own pid: the fourth, at index 3, is written to sessions/103.json and read
    // back as 103.
    write_file(tmp / fmt::format("sessions/{}.json", 100 + i), cases[i].text);
    const auto got = read_session_file(tmp.path(), static_cast<std::uint32_t>(100 + i));
    ASSERT_EQ(got.has_value(), cases[i].usable) << cases[i].text;
    if (!got) continue;
    EXPECT_EQ(got->started_at, cases[i].started) << cases[i].text;
    EXPECT_EQ(got->cwd, cases[i].cwd) << cases[i].text;
  }
  EXPECT_FALSE(read_session_file(tmp.path(), 99));
}

TEST(LiveSessions, DispatchRecordNamesTheAgentOrFallsBack) {
  TempDir tmp;
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"4321\n2026\n", 4321}, {"+4321\r\n", 4321}, {"  4321  \n", 4321}, {"0\n", 77},
      {"abc\n", 77},          {"-5\n", 77},         {"99999999999\n", 77}, {"", 77},
  };
  // Spaces, a plus sign and a carriage return are tolerated. Zero, a negative number, text, an
  // empty file and 99999999999, which is beyond 32 bits, all fall back to 77, the number in the
  // file name.
  for (const auto& [text, want] : cases) {
    write_file(tmp / "Log/.dispatch/dispatch-77.pid", text);
    EXPECT_EQ(dispatch_agent_pid(tmp.path(), 77), want) << text;
  }
  EXPECT_EQ(dispatch_agent_pid(tmp.path(), 78), 78u);
  // A FIFO where the record should be is not waited on.
  ASSERT_EQ(::mkfifo((tmp / "Log/.dispatch/dispatch-79.pid").c_str(), 0600), 0);
  // Opening a FIFO to read normally blocks until a writer comes, so a plain open would hang here.
  EXPECT_EQ(dispatch_agent_pid(tmp.path(), 79), 79u);
}

TEST(LiveSessions, ViviroTranscriptFoundByFolderThenListingThenCache) {
  Homes s;
  const std::string id = "5f1c2e3a-0000-4000-8000-000000000001";
  // The board knows the dispatch script (pid 500); its record names the agent (pid 501).
  write_file(s.hq / "Log/.dispatch/dispatch-500.pid", "501\n");
  write_file(s.dirs.viviro / "sessions/501.json", session_json(id, "/Users/o/HQ"));
  // The project folder is the session's cwd with its slashes turned into hyphens, /Users/o/HQ to
  // -Users-o-HQ, and the file is named after the session id.
  const fs::path direct = s.dirs.viviro / "projects/-Users-o-HQ" / (id + ".jsonl");
  write_file(direct, "{}\n");

  auto log = live_session_log(s.dirs, s.hq, 500);
  ASSERT_TRUE(log);
  EXPECT_EQ(*log, (SessionLog{SessionKind::viviro, direct}));

  // The transcript moved to another project folder: the listing finds it.
  fs::remove(direct);
  const fs::path moved = s.dirs.viviro / "projects/elsewhere" / (id + ".jsonl");
  write_file(moved, "{}\n");
  // The caches are not cleared before this call, so it also shows that a remembered path is given
  // up once its file is gone.
  log = live_session_log(s.dirs, s.hq, 500);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->path, moved);

  // Remembered: a transcript that appears at the expected place later does not displace it.
  write_file(direct, "{}\n");
  log = live_session_log(s.dirs, s.hq, 500);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->path, moved);

  // No transcript anywhere: nothing.
  clear_session_caches();
  fs::remove(direct);
  fs::remove(moved);
  EXPECT_FALSE(live_session_log(s.dirs, s.hq, 500));
}

TEST(LiveSessions, UnusableDispatchRecordUsesTheGivenPid) {
  Homes s;
  const std::string id = "abc";
  write_file(s.dirs.viviro / "sessions/600.json", session_json(id, s.project.string()));
  // Builds the folder name by the same rule for a temporary path: each character that is not a
  // letter or digit becomes a hyphen.
  std::string folder = s.project.string();
  for (char& c : folder)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  write_file(s.dirs.viviro / "projects" / folder / "abc.jsonl", "{}\n");
  for (const char* first : {"0\n", "abc\n"}) {
    // Without this the second round could be answered from the first one's entry and never read
    // the new record.
    clear_session_caches();
    write_file(s.hq / "Log/.dispatch/dispatch-600.pid", first);
    const auto log = live_session_log(s.dirs, s.hq, 600);
    ASSERT_TRUE(log) << first;
    EXPECT_EQ(log->kind, SessionKind::viviro);
  }
}

TEST(LiveSessions, CodexScanTakesTheClosestStartInTheFolder) {
  TempDir tmp;
  // Two minutes back, so that rollouts written now count as written after the start.
  const std::int64_t start = core::unix_now_secs() - 120;
  const fs::path day = tmp / "sessions/2026/12/18";
  const fs::path older_day = tmp / "sessions/2026/12/17";
  const fs::path proj = tmp / "proj";
  fs::create_directories(proj);
  rollout(day, "plus3", start, 3, proj);
  // Placed in the earlier day's folder, so a scan that stopped at the newest day would miss it.
  const fs::path best = rollout(older_day, "minus1", start, -1, proj);
  // As many seconds away as plus3 but before the start. It is not chosen even when minus1 is gone,
  // so distance alone does not decide.
  rollout(day, "minus3", start, -3, proj);
  rollout(day, "plus61", start, 61, proj);
  rollout(day, "other-folder", start, 0, tmp / "other");
  // Its session would win, but it was last written 6 s before the start: never opened.
  const fs::path stale = rollout(day, "stale", start, -2, proj);
  set_mtime(stale, start - 6);
  // Neither name fits: this one has the wrong ending and the next lacks the rollout- prefix.
  write_file(day / "rollout-x.json", "");
  write_file(day / "notes.jsonl", "");

  auto found = session_files_scan(tmp.path(), proj.string(), start);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (SessionLog{SessionKind::codex, best}));
  // Any folder when none is given: the other folder's session at 0 does not beat -1.
  found = session_files_scan(tmp.path(), "", start);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, best);
  // With the -1 one gone, +3 is the closest left.
  fs::remove(best);
  found = session_files_scan(tmp.path(), proj.string(), start);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path.filename(), "rollout-plus3.jsonl");
  EXPECT_FALSE(session_files_scan(tmp / "nothing", "", start));
}

TEST(LiveSessions, AgyLogCreatedWithinSixteenSeconds) {
  TempDir tmp;
  const fs::path log = tmp / "Log/Reports/2026-12-18-task.agy.log";
  write_file(log, "x\n");
  write_file(tmp / "Log/Reports/other.log", "x\n");
  // Its name matches the pattern, so it has to be passed over for not being a regular file.
  ASSERT_EQ(::mkfifo((tmp / "Log/Reports/fifo.agy.log").c_str(), 0600), 0);
  // A file's creation time can't be set from here, so the test reads it and moves the start around
  // it instead.
  const std::int64_t made = *file_created_secs(log);
  // Created 16 s after the start: not taken; created 15 s before or after: taken.
  EXPECT_FALSE(agy_report_log(tmp.path(), made - 16));
  EXPECT_FALSE(agy_report_log(tmp.path(), made + 16));
  for (std::int64_t start : {made - 15, made, made + 15}) {
    const auto got = agy_report_log(tmp.path(), start);
    ASSERT_TRUE(got) << start;
    EXPECT_EQ(*got, (SessionLog{SessionKind::agy, log}));
  }
}

TEST(LiveSessions, CreationTimeFallsBackToModificationTime) {
  // Filled by hand because a real file system can't be made to produce these combinations on
  // demand. stx_mask says which of the times are valid.
  struct ::statx facts {};
  facts.stx_mask = STATX_MTIME;
  facts.stx_mtime.tv_sec = 1234567890;
  facts.stx_btime.tv_sec = 99;  // not valid without its mask bit
  EXPECT_EQ(created_secs_of(facts), 1234567890);
  facts.stx_mask = STATX_MTIME | STATX_BTIME;
  EXPECT_EQ(created_secs_of(facts), 99);
  facts.stx_btime.tv_sec = 0;  // some file systems answer a zero birth time
  EXPECT_EQ(created_secs_of(facts), 1234567890);
  // With neither bit set there is no time to fall back on, so the result is empty, not zero.
  facts.stx_mask = 0;
  EXPECT_FALSE(created_secs_of(facts));

  TempDir tmp;
  write_file(tmp / "f", "x");
  EXPECT_TRUE(file_created_secs(tmp / "f"));
  EXPECT_FALSE(file_created_secs(tmp / "missing"));
}

TEST(LiveSessions, FileTimeDistanceEitherWay) {
  TempDir tmp;
  write_file(tmp / "f", "x");
  const auto made = static_cast<std::uint64_t>(*file_created_secs(tmp / "f"));
  // The values are unsigned, so a plain subtraction would wrap for one of the two references; both
  // must give 10.
  for (std::uint64_t reference : {made - 10, made + 10}) {
    const auto near = file_time_distance(reference, tmp / "f");
    ASSERT_TRUE(near);
    EXPECT_EQ(near->first, 10u);
    EXPECT_EQ(near->second, tmp / "f");
  }
  // A link counts with the times of what it leads to; a broken one and a missing file give none.
  fs::create_symlink(tmp / "f", tmp / "link");
  // Distance 0 is measured from the target's creation time, not from that of the link, which was
  // made later.
  EXPECT_EQ(file_time_distance(made, tmp / "link")->first, 0u);
  fs::create_symlink(tmp / "gone", tmp / "broken");
  EXPECT_FALSE(file_time_distance(made, tmp / "broken"));
  EXPECT_FALSE(file_time_distance(made, tmp / "missing"));
}

TEST(LiveSessions, LiveCodexAgentFoundByItsFolderAndStart) {
  Homes s;
  FakeAgent agent(s.tmp.path(), "codex", s.project);
  const std::int64_t start = agent.started();
  const fs::path day = *s.dirs.codex / "sessions/2026/12/18";
  // Starts at exactly the agent's second but in another folder, so the folder must rule it out in
  // favour of the one that is a second late.
  rollout(day, "elsewhere", start, 0, s.tmp / "other");
  const fs::path mine = rollout(day, "mine", start, 1, s.project);
  // The number looked up is not the agent's own pid; this record leads from one to the other.
  write_file(s.hq / "Log/.dispatch/dispatch-4000000.pid", std::to_string(agent.pid()) + "\n");

  auto log = live_session_log(s.dirs, s.hq, 4000000);
  ASSERT_TRUE(log);
  EXPECT_EQ(*log, (SessionLog{SessionKind::codex, mine}));
  // The second count is for Codex lookups; the first, checked in the cache limit test, is for
  // Viviro sessions.
  EXPECT_EQ(session_cache_sizes().second, 1u);
  // Remembered by (pid, start): a closer rollout written later does not move it.
  rollout(day, "closer", start, 0, s.project);
  log = live_session_log(s.dirs, s.hq, 4000000);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->path, mine);
  // Without a Codex folder the agent's log is not known.
  clear_session_caches();
  AgentHomeDirs no_codex = s.dirs;
  no_codex.codex.reset();
  // Uses the agent's pid directly: it has no dispatch record, so the number is taken as given.
  EXPECT_FALSE(live_session_log(no_codex, s.hq, agent.pid()));
}

TEST(LiveSessions, LiveAgyAgentFoundByItsReportLog) {
  Homes s;
  FakeAgent agent(s.tmp.path(), "agy", s.project);
  const fs::path log = s.hq / "Log/Reports/task.agy.log";
  // Written just after the agent started, which puts its creation within the 15 seconds allowed.
  write_file(log, "{}\n");
  const auto found = live_session_log(s.dirs, s.hq, agent.pid());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (SessionLog{SessionKind::agy, log}));
}

TEST(LiveSessions, EndedProcessWithoutSessionFileGivesNothing) {
  Homes s;
  // The child is reaped before the lookup, because a zombie would still have an entry in /proc.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // A fresh report log is there to be picked up by mistake; with no live process there is no start
  // time to match it to.
  write_file(s.hq / "Log/Reports/task.agy.log", "{}\n");
  EXPECT_FALSE(live_session_log(s.dirs, s.hq, static_cast<std::uint32_t>(child)));
}

TEST(LiveSessions, DrainRecordsPickTheEngine) {
  Homes s;
  s.dirs.data_dir = s.tmp / "data";
  const std::int64_t start = core::unix_now_secs() - 30;
  // Writes drain/<name>/meta.json and, unless engine is null, an engine file beside it. Each
  // record shares the same start and HQ, so the pid tells them apart.
  auto record = [&](const std::string& name, std::uint32_t pid, bool settled, const char* engine) {
    const fs::path dir = s.dirs.data_dir / "drain" / name;
    write_file(dir / "meta.json", Json({{"id", name}, {"pid", pid}, {"started", start}, {"hq_root", s.hq.string()},
                                        {"text", "row"}, {"model", "m"}, {"settled", settled}})
                                      .dump());
    if (engine != nullptr) write_file(dir / "engine", std::string(engine) + "\n");
    return dir;
  };
  // Antigravity: the run's own stream file, or nothing at all.
  const fs::path agy_dir = record("a", 700, false, "agy");
  EXPECT_FALSE(live_session_log(s.dirs, s.hq, 700));
  write_file(agy_dir / "agy.jsonl", "{}\n");
  EXPECT_EQ(live_session_log(s.dirs, s.hq, 700), (SessionLog{SessionKind::agy, agy_dir / "agy.jsonl"}));
  // A settled record is passed over.
  record("b", 701, true, "agy");
  EXPECT_FALSE(live_session_log(s.dirs, s.hq, 701));
  // Codex: the rollout of HQ started with the run.
  record("c", 702, false, "codex");
  // The rollout's folder is HQ itself, and its session began 2 seconds after the start in the
  // record.
  const fs::path mine = rollout(*s.dirs.codex / "sessions/2026/12/18", "hq", start, 2, s.hq);
  EXPECT_EQ(live_session_log(s.dirs, s.hq, 702), (SessionLog{SessionKind::codex, mine}));
  // Viviro (no engine file): its session file decides.
  record("d", 703, false, nullptr);
  write_file(s.dirs.viviro / "sessions/703.json", session_json("vv", "/x"));
  write_file(s.dirs.viviro / "projects/-x/vv.jsonl", "{}\n");
  EXPECT_EQ(live_session_log(s.dirs, s.hq, 703), (SessionLog{SessionKind::viviro, s.dirs.viviro / "projects/-x/vv.jsonl"}));
}

TEST(LiveSessions, TheTwoHundredFirstEntryEmptiesTheCache) {
  Homes s;
  // Each pid has its own session and transcript, so each lookup adds one entry. The count reaches
  // 200, then the 201st empties the cache and is stored alone, which leaves 1.
  for (std::uint32_t pid = 1; pid <= 201; ++pid) {
    const std::string id = fmt::format("s{}", pid);
    write_file(s.dirs.viviro / fmt::format("sessions/{}.json", pid), session_json(id, "/p"));
    write_file(s.dirs.viviro / "projects/-p" / (id + ".jsonl"), "{}\n");
    ASSERT_TRUE(live_session_log(s.dirs, s.hq, pid));
    if (pid == 200) {
      EXPECT_EQ(session_cache_sizes().first, 200u);
    }
  }
  EXPECT_EQ(session_cache_sizes().first, 1u);
}

TEST(LiveSessions, FiftyUnrelatedProcessesGetNoStaleLog) {
  Homes s;
  std::vector<std::unique_ptr<FakeAgent>> agents;
  // Held by pointer because a FakeAgent can't be copied or moved. None of them gets a session
  // file.
  for (int i = 0; i < 50; ++i) agents.push_back(std::make_unique<FakeAgent>(s.tmp.path(), "viviro", s.project));
  for (int i = 0; i < 20; ++i) write_file(s.hq / fmt::format("Log/Reports/old-{}.md", i), "x");
  // These rollouts name the agents' own folder and are freshly written, but their sessions began
  // at second 1000 of the epoch, far from the start of any agent here.
  for (int i = 0; i < 30; ++i)
    rollout(*s.dirs.codex / fmt::format("sessions/2026/11/{:02}", i + 1), "old", 1000, 0, s.project);
  clear_session_caches();
  // The processor time of this thread as well as the clock: a loaded
  // machine stretches the second, not the first.
  auto cpu_ms = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Seconds times 1e3 plus nanoseconds divided by 1e6 gives milliseconds.
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  const double cpu0 = cpu_ms();
  const auto t0 = std::chrono::steady_clock::now();
  int found = 0;
  for (const auto& a : agents) found += live_session_log(s.dirs, s.hq, a->pid()) ? 1 : 0;
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_ms() - cpu0;
  // The only check in this test. The times are printed and recorded but have no limit, so a slow
  // machine can't fail it.
  EXPECT_EQ(found, 0);
  std::printf("live sessions scan of 50 processes: %.2f ms (%.2f ms of processor time)\n", ms, cpu);
  RecordProperty("scan_ms", static_cast<int>(ms));
}
