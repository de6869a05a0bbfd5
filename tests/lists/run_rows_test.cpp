/*
 * Runs the code that ties a detached run to its row in QUEUE.md, against a temporary HQ directory
 * made for each test. Lines of a run's output are read for a pid and a task id, and that pid
 * counts once Log/.dispatch/req-<pid>.txt names it too. The later tests write or change the queue
 * row for such a run, reword a recent row when a new request continues it, and ask a script in HQ
 * whether a row is already held. Most calls read their input from files, so each test writes the
 * record, queue or script before the call that needs it.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "lists/run_rows.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_all;
using test::write_file;

// The pid of a process that has ended and been reaped.
std::uint32_t ended_pid() {
  pid_t pid = 0;
  char prog[] = "/bin/true";
  char* argv[] = {prog, nullptr};
  EXPECT_EQ(::posix_spawn(&pid, prog, nullptr, nullptr, argv, environ), 0);
  // Until waitpid collects it, an ended child is a zombie that still owns its pid, and a check for
  // a live process would find it.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<std::uint32_t>(pid);
}

TEST(DispatchAnswer, PidsAndTaskIdsAreTakenOnlyWhenWellFormed) {
  EXPECT_EQ(detached_pid(R"({"type":"user"} DISPATCHED (detached): pid 4242 | task x)"), 4242u);
  // The last valid value is below 2^32: 4294967296 is one more than 32 bits hold and is refused
  // instead of wrapping to 0. Pid 1 is refused as well.
  for (const char* line : {R"({"type":"user"} DISPATCHED (detached): pid 1)", R"({"type":"user"} DISPATCHED (detached): pid 4294967296)",
                           R"({"type":"user"} DISPATCHED (detached): pid x)"})
    EXPECT_FALSE(detached_pid(line)) << line;

  TempDir tmp;
  fs::path hq = tmp.path();
  struct Case {
    std::string text;
    std::optional<std::string> task;
  };
  // A task id is kept only when the number after its stamp is the pid on the same line and the
  // stamp has the compact form. So 4242 with a task ending in -4243 gives no task, yet the pid
  // itself is still taken.
  const std::vector<Case> cases = {
      {"DISPATCHED (detached): pid 4242 | task t20260131T090000Z-4242 | team web", "t20260131T090000Z-4242"},
      {"DISPATCHED (detached): pid 4242 | task t20260131T090000Z-4243", std::nullopt},
      {"DISPATCHED (detached): pid 4242 | task t2026-01-31T0900Z-4242", std::nullopt},
  };
  for (const auto& c : cases) {
    DispatchAnswerState state;
    // Without a request record the call answers nothing, but it remembers the pid in
    // unrecorded_pid and goes on watching, so a later line can still be matched.
    EXPECT_FALSE(dispatch_answer(state, hq, c.text));  // no request record yet
    EXPECT_EQ(state.task, c.task) << c.text;
    EXPECT_EQ(state.unrecorded_pid, 4242u);
    EXPECT_TRUE(state.watching);
  }

  DispatchAnswerState state;
  dispatch_answer(state, hq, "PAUSED: HQ is paused");
  EXPECT_FALSE(state.refused);
  // The same words set refused only inside a JSON line of type user; as bare text they leave it
  // alone.
  dispatch_answer(state, hq, R"({"type":"user","content":"PAUSED: HQ is paused"})");
  EXPECT_TRUE(state.refused);

  write_file(hq / "Log" / ".dispatch" / "req-4242.txt", "4242  \nMon Jan  1\nFix it\n");
  // The padded first line "4242  " still names the pid. Once answered, watching turns off, which
  // is why the same line gives nothing the second time.
  EXPECT_EQ(dispatch_answer(state, hq, "DISPATCHED (detached): pid 4242"), 4242u);
  EXPECT_FALSE(state.watching);
  EXPECT_FALSE(dispatch_answer(state, hq, "DISPATCHED (detached): pid 4242"));
}

TEST(RequestRecords, OnlyARecordNamingItsOwnPidCountsAndTiesAreWrittenOnce) {
  TempDir tmp;
  fs::path hq = tmp.path();
  fs::path record = hq / "Log" / ".dispatch" / "req-77.txt";
  // The first line must be the pid alone, so "x 77" doesn't count. The tie then returns false as a
  // normal result, not as an error.
  write_file(record, "x 77\nstart\nask\n");
  EXPECT_FALSE(request_record_path(hq, 77));
  EXPECT_FALSE(*tie_row_to_run(hq, 77, "words"));
  write_file(record, "77\nstart\nFix the login");
  ASSERT_TRUE(request_record_path(hq, 77));
  // The words are stored as one line: outer spaces go, the line break becomes a space, and "<!--"
  // is split into "< !--" so it can't open a comment. The second call passes words already in that
  // form, finds them in the record and adds nothing, yet also returns true. The record had no
  // final newline, so one is put in before the new line.
  EXPECT_TRUE(*tie_row_to_run(hq, 77, " Fix the\nsignup <!-- x "));
  EXPECT_TRUE(*tie_row_to_run(hq, 77, "Fix the signup < !-- x"));
  EXPECT_EQ(read_all(record), "77\nstart\nFix the login\nFix the signup < !-- x\n");
  write_file(hq / "Log" / ".dispatch" / "req-78.txt", "");
  EXPECT_FALSE(request_record_path(hq, 78));
  fs::create_symlink(record, hq / "Log" / ".dispatch" / "req-79.txt");
  EXPECT_FALSE(request_record_path(hq, 79));
}

TEST(RunRows, ADispatchedRowWithoutARecordBecomesNeedsOwnerWhenItsRunEnds) {
  TempDir tmp;
  fs::path hq = tmp.path();
  std::uint32_t pid = ended_pid();
  ASSERT_TRUE(note_dispatched_row(hq, "Build the site", pid, std::string("t20260131T090000Z-9")));
  std::string text;
  // The row changes in the background after note_dispatched_row has returned, so the file is
  // polled for at most 100 times 50 ms, about five seconds. On a timeout the last text read is
  // what the failed checks print.
  for (int i = 0; i < 100; ++i) {
    text = read_all(hq / "QUEUE.md");
    if (text.find("needs-owner") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(text.find("- [ ] Build the site  <!-- status:needs-owner added:"), std::string::npos) << text;
  // The reason is written with underscores because spaces separate the tokens of a row's trailer.
  EXPECT_NE(text.find(" kind:request task:t20260131T090000Z-9 reason:the_run_her_turn_started_has_ended_with_no_report,"),
            std::string::npos)
      << text;

  // With no request record nothing is written.
  EXPECT_FALSE(*set_dispatched_row(hq, pid, "Another", std::nullopt));
  EXPECT_EQ(read_all(hq / "QUEUE.md"), text);
  write_file(hq / "Log" / ".dispatch" / ("req-" + std::to_string(pid) + ".txt"), std::to_string(pid) + "\n\nAnother\n");
  // A malformed task id doesn't stop the row from being written; only its task token is left out.
  EXPECT_TRUE(*set_dispatched_row(hq, pid, "Another", std::string("bad id")));
  EXPECT_NE(read_all(hq / "QUEUE.md").find("- [ ] Another  <!-- status:dispatched added:"), std::string::npos);
  EXPECT_EQ(read_all(hq / "QUEUE.md").find("task:bad"), std::string::npos);
}

TEST(RunRows, ARecentOpenRowIsRefinedWhenTheRequestContinuesIt) {
  const std::int64_t now = 1769850600;  // 2026-01-31T09:10:00Z
  // Seen from 09:10:00, the first row is ten minutes old and the second is 6 h 0 min 1 s old,
  // which is too old to refine. The third is recent but is a followup, which is not refined
  // either. The mixed line endings check that each line keeps its own.
  std::string queue =
      "# Queue\r\n- [ ] fix the login page  <!-- status:queued added:2026-01-31T09:00:00Z kind:request -->\r\n"
      "- [ ] old one  <!-- status:queued added:2026-01-31T03:09:59Z -->\n"
      "- [ ] follow  <!-- status:queued added:2026-01-31T09:00:00Z kind:followup -->\n";
  // The row matches because the request begins with its words, ignoring case. The added time stays
  // as it was, and "S" ends up in the edited token.
  auto refined = refine_recent_row(queue, "Fix the login page and the signup page", now, "S", "", false);
  ASSERT_TRUE(refined);
  EXPECT_EQ(refined->previous_words, "fix the login page");
  EXPECT_EQ(refined->status, "queued");
  EXPECT_EQ(refined->text,
            "# Queue\r\n- [ ] Fix the login page and the signup page  <!-- status:queued added:2026-01-31T09:00:00Z kind:request "
            "edited:S -->\r\n- [ ] old one  <!-- status:queued added:2026-01-31T03:09:59Z -->\n"
            "- [ ] follow  <!-- status:queued added:2026-01-31T09:00:00Z kind:followup -->\n");
  auto held = refine_recent_row(queue, "fix the login page, status: queued please", now, "S", "", true);
  EXPECT_FALSE(held);  // words that read as a state never refine
  // The last argument is what turns the status from queued to dispatched.
  held = refine_recent_row(queue, "fix the login page please", now, "S", "", true);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, "dispatched");
  EXPECT_NE(held->text.find("please  <!-- status:dispatched added:"), std::string::npos);

  // In turn: shorter than the row, identical to it, a row that is too old, and a followup row.
  for (const char* request : {"fix the login", "fix the login page", "old one and more", "follow more"})
    EXPECT_FALSE(refine_recent_row(queue, request, now, "S", "", false)) << request;
  // A log line saying the row was sent to web, with no later return from web, blocks the change.
  // With the return line added below, the same request goes through.
  EXPECT_FALSE(refine_recent_row(queue, "fix the login page too", now, "S", "09:05 | DISPATCHING to web: fix the login page\n", false));
  EXPECT_TRUE(refine_recent_row(queue, "fix the login page too", now, "S",
                                "09:05 | DISPATCHING to web: fix the login page\n09:06 | returned from web 0\n", false));
}

}  // namespace
}  // namespace tamlix::lists

namespace tamlix::lists {
namespace {

TEST(RowHeld, TheKitsAnswerCountsOnlyWhenItIsQuickAndSure) {
  TempDir tmp;
  fs::path hq = tmp.path();
  fs::path script = hq / ".viviro" / "scripts" / "row-held.sh";
  EXPECT_FALSE(row_held_open(hq, "Fix it"));
  struct Case {
    std::string body;
    std::optional<std::string> want;
  };
  // The script gets "open" and the row's words as its two arguments. Only its first line is used,
  // trimmed, so "more" is dropped. A non-zero exit, blank output or a run that takes too long all
  // count as no answer.
  const std::vector<Case> cases = {
      {"[ \"$1\" = open ] && printf '  %s row  \\nmore\\n' \"$2\"\n", std::string("Fix it row")},
      {"echo 'Fix it'; exit 1\n", std::nullopt},
      {"echo '   '\n", std::nullopt},
      {"sleep 6; echo 'Fix it'\n", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(script, "#!/usr/bin/env bash\n" + c.body);
    fs::permissions(script, fs::perms::owner_all);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(row_held_open(hq, "Fix it"), c.want) << c.body;
    // The slow script sleeps for six seconds, so staying under six proves the call gave up on it
    // and didn't wait for it to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6)) << c.body;
  }
}

}  // namespace
}  // namespace tamlix::lists
