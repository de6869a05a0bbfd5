/*
 * Board files are read with read_status_file and checked in two ways. The first tests write the
 * decoded board back out as JSON and compare the text, which shows defaults, dropped keys and key
 * order at once. The KitBoard tests let the kit's status script write the file in a temporary HQ,
 * read it back, and ask team_liveness whether the team is working. There the order matters: the
 * team is started, its process ends, and only then is the team ended on the board.
 */
#include "reports/status_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "reports/team_liveness.hpp"
#include "support/kit_board.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;

// Success and failure both come back as one string, with failures marked by "error: ", so a single
// table can hold both kinds of case. A board that reads but can't be written makes value() throw,
// which fails the test.
std::string written(const std::string& board_text) {
  test::TempDir tmp;
  test::write_file(tmp / "STATUS.json", board_text);
  auto board = read_status_file(tmp / "STATUS.json");
  if (!board) return "error: " + board.error();
  return status_board_json(*board).value();
}

// The expected reason is asked of the system through ENOENT and not spelled out, so the test
// doesn't depend on the platform's wording.
TEST(StatusFile, AMissingFileNamesThePathAndTheSystemsReason) {
  test::TempDir tmp;
  const fs::path file = tmp / "STATUS.json";
  auto board = read_status_file(file);
  ASSERT_FALSE(board);
  EXPECT_EQ(board.error(), file.string() + ": " + core::os_error_text(ENOENT));
}

// Absent teams or events become empty, but a missing updated, an agent without since, an event
// without ts or a negative pid refuses the whole board.
TEST(StatusFile, DecodesWithDefaultsAndRefusesWhatTheBoardMustHave) {
  struct Case {
    const char* text;
    const char* want;  // the written board, or the start of the decoder's complaint
  };
  const Case cases[] = {
      {R"({"updated":""})", R"({"updated":"","teams":{},"events":[]})"},
      {R"({"updated":"","teams":{},"events":[]})", R"({"updated":"","teams":{},"events":[]})"},
      // A team written as an empty object: every text empty, no live map, no progress.
      {R"({"updated":"2026-09-24T10:05:00Z","teams":{"Web":{}}})",
       R"({"updated":"2026-09-24T10:05:00Z","teams":{"Web":{"state":"","since":"","task":"","session":"","agents":{},)"
       R"("last_task":"","last_report":"","heartbeat":"","live":null,"progress":null}},"events":[]})"},
      // An event with only its required keys and text: agent "", report null, no project.
      {R"({"updated":"","events":[{"ts":"2026-09-24T10:05:00Z","team":"Web","event":"report","text":"ship it"}]})",
       R"({"updated":"","teams":{},"events":[{"ts":"2026-09-24T10:05:00Z","team":"Web","agent":"","event":"report",)"
       R"("text":"ship it","report":null}]})"},
      {R"({"updated":"","events":[{"ts":"t","team":"Web","event":"dispatch","text":"x","report":null,"project":"site"}]})",
       R"({"updated":"","teams":{},"events":[{"ts":"t","team":"Web","agent":"","event":"dispatch","text":"x","report":null,)"
       R"("project":"site"}]})"},
      {R"({"teams":{}})", "error: decode error in "},
      {R"({"updated":"","teams":{"Web":{"agents":{"dev":{"state":"running"}}}}})", "error: decode error in "},
      {R"({"updated":"","events":[{"team":"Web","event":"report"}]})", "error: decode error in "},
      {R"({"updated":"","teams":{"Web":{"live":{"12":{"pid":-3}}}}})", "error: decode error in "},
      {"not json", "error: decode error in "},
  };
  for (const auto& c : cases) {
    const std::string got = written(c.text);
    // A prefix is enough for the errors, whose endings vary. For a good board the wanted text runs
    // to the closing brace, so every key and value is still compared.
    EXPECT_TRUE(got.starts_with(c.want)) << c.text << "\n  gave " << got;
  }
  EXPECT_NE(written(R"({"teams":{}})").find("missing field `updated`"), std::string::npos);
  EXPECT_NE(written(R"({"updated":"","teams":{"W":{"agents":{"dev":{"state":"running"}}}}})").find("`since`"),
            std::string::npos);
}

// Absent and zero are kept apart: idle_secs 0 is written back, while a session without idle_secs
// gets no such key. stalled appears only when true, missing texts become "", and the whole number
// 3 returns as 3.0.
TEST(StatusFile, LiveSessionsKeepTheirOrderAndLeaveOutWhatTheyDoNotSay) {
  const std::string board = R"({"updated":"u","teams":{"b":{"state":"running","live":{
      "9":{"pid":9,"seen":"s","since":"s","task":"t","project":"","origin":"dispatch","session":"-","stalled":false},
      "10":{"pid":10,"idle_secs":0,"stalled":true,"origin":"hook"}},
    "agents":{"dev":{"state":"running","since":"s","ids":["a1"],"id":"a1"}},
    "progress":{"done":1.5,"of":3,"note":"half","at":"s"}},"a":{"state":"idle"}},"events":[]})";
  const std::string got = written(board);
  // Teams, agents and live sessions in key order (byte order: "10" before "9"); writer-only keys dropped.
  EXPECT_EQ(got,
            R"({"updated":"u","teams":{"a":{"state":"idle","since":"","task":"","session":"","agents":{},"last_task":"",)"
            R"("last_report":"","heartbeat":"","live":null,"progress":null},"b":{"state":"running","since":"","task":"",)"
            R"("session":"","agents":{"dev":{"state":"running","since":"s"}},"last_task":"","last_report":"",)"
            R"("heartbeat":"","live":{"10":{"pid":10,"seen":"","since":"","task":"","project":"","origin":"hook",)"
            R"("session":"","idle_secs":0,"stalled":true},"9":{"pid":9,"seen":"s","since":"s","task":"t","project":"",)"
            R"("origin":"dispatch","session":"-"}},"progress":{"done":1.5,"of":3.0,"note":"half","at":"s"}}},"events":[]})");
}

// The kit's own writer against a temporary HQ.
class KitBoard : public testing::Test {
 protected:
  void SetUp() override { test::copy_kit_scripts(scripts); }
  // Returns void because the ASSERT macros need that. Anything on stderr fails the call even when
  // the script succeeds, and args must hold at least the command name.
  void status_sh(std::vector<std::string> args) {
    auto ran = test::run_status_sh(hq, scripts, args);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(ran->success) << ran->stderr;
    ASSERT_EQ(ran->stderr, "") << args.front();
  }
  // A failed read is recorded as a test failure and an empty board is returned, so callers must
  // check that a team exists before they use it.
  StatusFile board() const {
    auto read = read_status_file(hq / "STATUS.json");
    EXPECT_TRUE(read) << read.error();
    return read.value_or(StatusFile{});
  }

  // The order of these members matters: the three below take their paths from tmp, so it must be
  // built first, and it is then destroyed last.
  test::TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  fs::path hq = tmp.path() / "HQ";
  fs::path scripts = hq / ".viviro" / "scripts";
};

TEST_F(KitBoard, ATeamStartedWithALiveProcessWorksUntilItEndsAndThenShowsEnded) {
  // Held by pointer so that the test can end the process halfway through with reset(). With no
  // arguments cat waits on its input, which keeps the pid alive until then.
  auto child = std::make_unique<test::WaitingChild>("/usr/bin/cat", std::vector<std::string>{},
                                                     std::vector<std::string>{});
  const std::string pid = std::to_string(child->pid());
  status_sh({"team-start", "Web", "build the landing page", "-", pid, "dir=" + hq.string()});

  StatusFile started = board();
  ASSERT_EQ(started.teams.count("Web"), 1u);
  const TeamStatus& web = started.teams.at("Web");
  EXPECT_EQ(web.state, "running");
  EXPECT_EQ(web.task, "build the landing page");
  // live is optional, so it is tested before the lookup. Its keys are pids written as text, while
  // the session holds the same pid as a number.
  ASSERT_TRUE(web.live && web.live->count(pid));
  const LiveSession& session = web.live->at(pid);
  EXPECT_EQ(session.pid, static_cast<std::uint32_t>(child->pid()));
  EXPECT_EQ(session.origin, "dispatch");
  EXPECT_TRUE(core::parse_utc_stamp(session.seen));
  ASSERT_FALSE(started.events.empty());
  // Events stand newest first: the front is the dispatch here and becomes the report after
  // team-end.
  EXPECT_EQ(started.events.front().event, "dispatch");
  EXPECT_EQ(started.events.front().text, std::optional<std::string>("build the landing page"));

  // Taken once and used for both looks, so the change in the verdict comes from the process ending
  // and not from time passing.
  const std::int64_t now = core::unix_now_secs();
  TeamLiveness live = team_liveness(web, now, dispatch_family_pids(started, now));
  EXPECT_TRUE(live.work.working);
  EXPECT_EQ(live.work.basis, Basis::pid);
  EXPECT_EQ(live.work.task, "build the landing page");
  ASSERT_EQ(live.alive.size(), 1u);

  // The process ends without a word to the board: the next look says so.
  child.reset();
  // No script has run since the last read, so the board still names the session; only the check of
  // the process itself can turn working to false.
  StatusFile same = board();
  TeamLiveness after = team_liveness(same.teams.at("Web"), now, dispatch_family_pids(same, now));
  EXPECT_FALSE(after.work.working);
  EXPECT_EQ(after.work.basis, Basis::none);
  EXPECT_TRUE(after.alive.empty());

  // The pid is the one given to team-start, and its session is gone from the live map afterwards.
  // The task moves from task to last_task.
  status_sh({"team-end", "Web", "build the landing page", "-", "Log/Reports/20260924-1005-web.md", pid});
  StatusFile ended = board();
  const TeamStatus& idle = ended.teams.at("Web");
  EXPECT_EQ(idle.state, "idle");
  EXPECT_EQ(idle.task, "");
  EXPECT_EQ(idle.last_task, "build the landing page");
  EXPECT_EQ(idle.last_report, "Log/Reports/20260924-1005-web.md");
  // The live map must still be there but empty: ending the last session doesn't turn it back to
  // null.
  ASSERT_TRUE(idle.live);
  EXPECT_TRUE(idle.live->empty());
  EXPECT_EQ(ended.events.front().event, "report");
  EXPECT_EQ(ended.events.front().report, std::optional<std::string>("Log/Reports/20260924-1005-web.md"));
  EXPECT_FALSE(ended.events.front().project);
}

}  // namespace
}  // namespace tamlix::reports
