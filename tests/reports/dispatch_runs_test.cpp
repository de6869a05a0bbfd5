/*
 * Tests how the board learns what dispatch is doing from the small text files that the kit's
 * scripts leave behind: run and request records, wait tickets, pid files, locks and pending
 * merges. The helpers write those files as the scripts do, with real child processes behind the
 * pids, because a record counts only while its process lives and its recorded start fits. The
 * first tests cover the parsers, the next ones the directory readers, and the later ones the text
 * matching that decides whether a queued task, a report or a capacity wait belongs to a run. The
 * last test turns an HQ's own jobs into board rows.
 */
#include "reports/dispatch_runs.hpp"
#include "tests/reports/same_task.hpp"
#include "reports/runs_off_board.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>

#include "core/script_run.hpp"
#include "core/spawn.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;

// A live process to record: `sleep`, killed and reaped when dropped.
struct Sleeper {
  // Ten minutes is meant to outlast the test; the child ends earlier when the Sleeper goes out of
  // scope. Keep the Sleeper alive until the last check that needs its pid to be live.
  test::WaitingChild process{"/usr/bin/sleep", {"600"}, {}};
  std::uint32_t pid() const { return static_cast<std::uint32_t>(process.pid()); }
  std::string id() const { return std::to_string(pid()); }
};

// A pid whose process has ended and been reaped.
std::uint32_t gone_pid() {
  // The pid is copied into the return value before s is destroyed, so the caller gets the number
  // of a process that has just ended.
  Sleeper s;
  return s.pid();
}

// Runs a bash snippet the way the kit's scripts write their records:
// `start_time_of` as dispatch.sh defines it, and plain redirection.
void kit_write(const std::string& script, const std::vector<std::string>& args) {
  // The ASSERT at the end leaves this helper and not the calling test, so after a failed script
  // the test is marked failed but runs on.
  core::Command command;
  command.program = core::bash_path();
  command.args = {"-c",
                  "start_time_of() { LC_ALL=C ps -o lstart= -p \"$1\" 2>/dev/null | sed 's/^ *//; s/ *$//' || true; }\n" +
                      script,
                  "kit"};
  // The "kit" before these takes the place of $0, so the first of them is $1 in the script.
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto ran = core::run_script_with_timeout(command, "kit", 20);
  ASSERT_TRUE(ran && ran->success) << (ran ? ran->stderr : ran.error());
}

// dispatch.sh's parent_records: the run record with its Queue: rows and the request record.
void parent_records(const fs::path& hq, std::uint32_t pid, const std::vector<std::string>& rows,
                    const std::string& request) {
  fs::create_directories(dispatch_dir(hq));
  // The rows go last because their number varies: the script takes three fixed arguments, shifts
  // them off and loops over what remains. With two rows the queue file has four lines: pid, start
  // and the rows.
  std::vector<std::string> args = {dispatch_dir(hq).string(), std::to_string(pid), request};
  args.insert(args.end(), rows.begin(), rows.end());
  kit_write(
      "runs=$1 pid=$2 req=$3; shift 3; st=$(start_time_of \"$pid\")\n"
      "{ printf '%s\\n%s\\n' \"$pid\" \"$st\"; for q in \"$@\"; do printf '%s\\n' \"$q\"; done; } >\"$runs/run-$pid.queue\"\n"
      "printf '%s\\n%s\\n%s\\n' \"$pid\" \"$st\" \"$req\" >\"$runs/req-$pid.txt\"\n",
      args);
}

// A start text as ps prints it, for a chosen moment (C locale, local time).
std::string lstart_at(std::int64_t when) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm tm{};
  // localtime_r need not notice a TZ that an earlier test changed; the
  // reader's mktime does, so both must see the same zone.
  ::tzset();
  ::localtime_r(&t, &tm);
  // Spelled out here because strftime's own day and month names follow the current locale. The
  // arrays are indexed by tm_wday, where Sunday is 0, and by tm_mon, where January is 0.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The clock text takes 8 characters and its ending null, so 16 is ample.
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  return std::string(days[tm.tm_wday]) + " " + months[tm.tm_mon] + " " + std::to_string(tm.tm_mday) + " " + clock +
         " " + std::to_string(tm.tm_year + 1900);
}

TEST(ParseLstart, TheTextsPsPrints) {
  const std::int64_t dec15 = core::days_from_civil(2026, 12, 15) * 86400;
  struct Case {
    const char* text;
    // Seconds east of UTC, taken off the printed local time: 03:21:41 at offset 3600 is 02:21:41
    // UTC.
    std::int64_t offset;
    std::optional<std::int64_t> want;
  };
  // Days 1 to 31 are accepted in any month and roll over: 2026 has 28 days in February, so Feb 31
  // becomes March 3. Day 0 and day 32 are refused, as are a lowercase month, a missing weekday and
  // a clock without exactly three parts. Extra spaces do no harm.
  const Case cases[] = {
      {"Tue Dec 15 03:21:41 2026", 3600, dec15 + 2 * 3600 + 21 * 60 + 41},
      {"Tue Dec 15 03:21:41 2026", 0, dec15 + 3 * 3600 + 21 * 60 + 41},
      {"  Fri Dec  8 09:00:00 2026 ", 0, core::days_from_civil(2026, 12, 8) * 86400 + 9 * 3600},
      {"Tue Feb 31 00:00:00 2026", 0, core::days_from_civil(2026, 3, 3) * 86400},
      {"Tue dec 15 03:21:41 2026", 0, std::nullopt},
      {"Dec 15 03:21:41 2026", 0, std::nullopt},
      {"Tue Dec 0 03:21:41 2026", 0, std::nullopt},
      {"Tue Dec 32 03:21:41 2026", 0, std::nullopt},
      {"Tue Dec 15 03:21 2026", 0, std::nullopt},
      {"Tue Dec 15 03:21:41:00 2026", 0, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lstart(c.text, c.offset), c.want) << c.text;
}

TEST(ParseRunRecord, PidLineStartAndTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> pid;
    bool started;
    const char* first;
    std::vector<std::string> rest;
  };
  // A bad pid line loses the whole record, but a blank or unreadable start line loses just the
  // start. Texts are trimmed and blank lines dropped, so "second" follows "the row" directly. A
  // leading plus is allowed; 0, signs without a valid number and 4294967296, one more than 32 bits
  // can hold, are not.
  const Case cases[] = {
      {"+123\r\nTue Dec 15 03:21:41 2026\r\n  the row  \r\n\r\n second \n", 123, true, "the row", {"second"}},
      {"77\n\nrow\n", 77, false, "row", {}},
      {"77\n", 77, false, "", {}},
      {" 9 \nnot a time\n", 9, false, "", {}},
      {"0\nTue Dec 15 03:21:41 2026\n", std::nullopt, false, "", {}},
      {"-5\n", std::nullopt, false, "", {}},
      {"12a\n", std::nullopt, false, "", {}},
      {"+\n", std::nullopt, false, "", {}},
      {"\nrow\n", std::nullopt, false, "", {}},
      {"4294967296\n", std::nullopt, false, "", {}},
      {"", std::nullopt, false, "", {}},
  };
  for (const auto& c : cases) {
    // Offset 0 will do, since the cases check whether there is a start and not its value.
    const auto record = parse_run_record(c.text, 0);
    ASSERT_EQ(record.has_value(), c.pid.has_value()) << c.text;
    // Both sides are empty here, as the ASSERT above has shown, so there is nothing to compare.
    if (!record) continue;
    EXPECT_EQ(record->pid, *c.pid) << c.text;
    EXPECT_EQ(record->started.has_value(), c.started) << c.text;
    EXPECT_EQ(record->first, c.first) << c.text;
    EXPECT_EQ(record->rest, c.rest) << c.text;
  }
}

TEST(RunQueueFiles, LiveRunsFromTheKitsRecords) {
  test::TempDir tmp;
  const fs::path hq = tmp.path();
  // Four live processes, three of which should be listed: the record for reused names an earlier
  // process with the same pid.
  Sleeper batch, request_only, reused, unknown_start;
  // A batch run as the detaching parent records it: its Queue: rows and the
  // request record, to which the program appends the batch's item requests.
  parent_records(hq, batch.pid(), {"build the landing page", "and its footer"}, "2 requests for Web in one run");
  // Appends, so it must come after parent_records, which creates the request file with a plain
  // redirection and would wipe these lines.
  kit_write("printf '%s\\n' 'build the landing page' 'fix the footer' >>\"$1\"",
            {(dispatch_dir(hq) / ("req-" + batch.id() + ".txt")).string()});
  // Known only by its request.
  kit_write("printf '%s\\n%s\\n%s\\n' \"$2\" \"$(start_time_of \"$2\")\" 'rename the billing endpoints' >\"$1/req-$2.txt\"",
            {dispatch_dir(hq).string(), request_only.id()});
  // The same pid recorded an hour before its process started: another process now.
  test::write_file(dispatch_dir(hq) / ("run-" + reused.id() + ".queue"),
                   reused.id() + "\n" + lstart_at(core::unix_now_secs() - 3600) + "\nold row\n");
  // ps failed when the record was made: the pid alone decides.
  test::write_file(dispatch_dir(hq) / ("run-" + unknown_start.id() + ".queue"),
                   unknown_start.id() + "\n\nwrite the weekly digest\n");
  // A run whose process is gone.
  const std::uint32_t gone = gone_pid();
  // The start is left blank so that nothing but the missing process can rule this record out.
  test::write_file(dispatch_dir(hq) / ("run-" + std::to_string(gone) + ".queue"),
                   std::to_string(gone) + "\n\ngone row\n");

  const auto runs = run_queue_files(hq, std::nullopt);
  // The batch, the run known by its request and the one with an unknown start.
  ASSERT_EQ(runs.size(), 3u);
  // Dereferences the result of the search, so the pid must be in the list.
  const auto of = [&](std::uint32_t pid) {
    return *std::find_if(runs.begin(), runs.end(), [&](const LiveRun& r) { return r.pid == pid; });
  };
  const LiveRun b = of(batch.pid());
  EXPECT_EQ(b.row, "build the landing page");
  EXPECT_EQ(b.rows, std::vector<std::string>{"and its footer"});
  EXPECT_EQ(b.request, std::optional<std::string>("2 requests for Web in one run"));
  // Texts come from the request file alone, in file order, so the queue row "and its footer" is
  // not among them. The batch items are what follows the first line.
  EXPECT_EQ(b.texts, (std::vector<std::string>{"2 requests for Web in one run", "build the landing page", "fix the footer"}));
  EXPECT_EQ(batch_items(b), (std::vector<std::string>{"build the landing page", "fix the footer"}));
  ASSERT_TRUE(b.started);
  // The start that ps prints has whole seconds, so it may differ by one from the one worked out by
  // process_stat.
  EXPECT_LE(std::abs(*b.started - core::process_stat(batch.pid())->started_at), 1);

  const LiveRun r = of(request_only.pid());
  // Without a queue file the request stands in as the row, but taken_row stays empty because no
  // queue row was taken. A single text is no batch, so there are no items either.
  EXPECT_EQ(r.row, "rename the billing endpoints");
  EXPECT_EQ(r.request, r.row);
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(taken_row(r), std::nullopt);
  EXPECT_TRUE(batch_items(r).empty());

  // Without a recorded start it sorts last.
  EXPECT_EQ(runs.back().pid, unknown_start.pid());
  // The blank second line gives no start, yet the run is kept because its process is alive.
  EXPECT_FALSE(runs.back().started);
  EXPECT_TRUE(runs.back().texts.empty());
  EXPECT_EQ(taken_row(runs.back()), std::optional<std::string>("write the weekly digest"));
}

TEST(RunQueueFiles, EqualStartsSortByPid) {
  test::TempDir tmp;
  Sleeper a, b;
  // A recorded start after the true one still names the process.
  const std::string later = lstart_at(core::unix_now_secs() + 3600);
  // Written in reverse order of starting, so that the order of writing does not produce the
  // expected result by itself.
  for (const Sleeper* s : {&b, &a})
    test::write_file(dispatch_dir(tmp.path()) / ("run-" + s->id() + ".queue"), s->id() + "\n" + later + "\nrow\n");
  const auto runs = run_queue_files(tmp.path(), std::nullopt);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_LT(runs[0].pid, runs[1].pid);
  EXPECT_EQ(runs[0].started, runs[1].started);
}

TEST(DispatchTeam, TheArgumentAfterTheDispatchScript) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> team;
  };
  // The script is known by its file name, as dispatch.sh or a temporary copy such as
  // dispatch.Ab12Cd, and a folder called dispatcher does not count. The team is the last part of
  // the next argument with trailing slashes removed: "/hq/Teams/Api//" gives "Api", and "/" leaves
  // no name at all.
  const Case cases[] = {
      {{"bash", "/hq/kit/dispatch.sh", "Web", "brief.md"}, "Web"},
      {{"bash", "/tmp/dispatch.Ab12Cd", "/hq/Teams/Api//", "b"}, "Api"},
      {{"/hq/kit/dispatch.sh", "Web"}, "Web"},
      {{"bash", "/hq/kit/dispatch.sh"}, std::nullopt},
      {{"bash", "/hq/kit/dispatch.sh", "/"}, std::nullopt},
      {{"bash", "/hq/dispatcher/run.sh", "Web"}, std::nullopt},
      {{"bash", "queue-drain.sh", "Web"}, std::nullopt},
  };
  // The message reads args[1], so a new case needs at least two arguments.
  for (const auto& c : cases) EXPECT_EQ(dispatch_team_of_args(c.args), c.team) << c.args[1];

  // A live dispatch script's command line.
  test::TempDir tmp;
  // The read waits for input, which keeps the script running while its command line is looked up.
  test::write_file(tmp / "dispatch.sh", "read -r _\n");
  test::WaitingChild script("/usr/bin/bash", {(tmp / "dispatch.sh").string(), "Web", "brief.md"}, {});
  // The child shows the script's command line only once it has run exec.
  EXPECT_TRUE(test::eventually([&] {
    return dispatch_team_of_pid(static_cast<std::uint32_t>(script.pid())) == std::optional<std::string>("Web");
  }));
  EXPECT_EQ(dispatch_team_of_pid(gone_pid()), std::nullopt);
}

TEST(DispatchStateDir, LiveTicketsNumberedInArrivalOrder) {
  test::TempDir tmp;
  const fs::path hq = tmp.path();
  Sleeper second, third, other;
  const std::uint32_t first = gone_pid();
  const fs::path state = hq / "Log" / ".dispatch-state";
  // The folder name carries the key of the repo path, so tickets for one repo stand in one line.
  const fs::path line = state / ("repo-" + repo_lock_key("/src/site") + ".wait");
  fs::create_directories(line);
  // dispatch.sh's ticket: a zero-padded arrival time, its pid, then six lines.
  const auto ticket = [&](const fs::path& dir, std::uint32_t pid, const std::string& repo, const std::string& request) {
    // The time is padded to 17 characters, ten digits, a point and six decimals, so that sorting
    // by file name is sorting by arrival. The tickets are written one after another, so the calls
    // below fix the order.
    kit_write("t=\"$1/$(printf '%017.6f' \"$(date +%s.%6N)\")-$2\"\n"
              "printf '%s\\n%s\\n%s\\n%s\\n%s\\ntask:%s\\n' \"$2\" \"$(start_time_of \"$2\")\" \"$3\" Web \"$4\" \"t20261101T090000Z-$2\" >\"$t\"",
              {dir.string(), std::to_string(pid), repo, request});
  };
  // Arrived first but its process is gone, so it must not hold a place: the next live ticket
  // becomes number 1.
  ticket(line, first, "/src/site", "gone");
  ticket(line, second.pid(), "/src/site", "fix the header");
  // A ticket without a repo is neither listed nor counted, which is why third ends up in place 2
  // of 2 and not 3 of 3.
  ticket(line, other.pid(), "", "no repo");
  ticket(line, third.pid(), "/src/site", "fix the footer");
  const fs::path api = state / "repo-aaaaaaaaaaaa.wait";
  fs::create_directories(api);
  // A second line, to show that places are counted per repo: this ticket is 1 of 1 although two
  // others wait elsewhere.
  ticket(api, other.pid(), "/src/api", "rename the endpoints");
  // A lock folder beside the wait folders must not be taken for a line.
  fs::create_directories(state / "repo-bbbbbbbbbbbb.lock.d");

  const auto tickets = dispatch_state_dir(hq, std::nullopt);
  // Two for the site and one for the API.
  ASSERT_EQ(tickets.size(), 3u);
  std::vector<WaitTicket> site;
  for (const auto& t : tickets)
    if (t.repo == "/src/site") site.push_back(t);
  ASSERT_EQ(site.size(), 2u);
  EXPECT_EQ(site[0].pid, second.pid());
  EXPECT_EQ(site[0].place, 1u);
  EXPECT_EQ(site[1].pid, third.pid());
  EXPECT_EQ(site[1].place, 2u);
  EXPECT_EQ(site[1].line_len, 2u);
  EXPECT_EQ(site[1].team, "Web");
  EXPECT_EQ(site[1].request, "fix the footer");
  ASSERT_TRUE(site[1].started);
  const auto api_ticket = std::find_if(tickets.begin(), tickets.end(), [](const WaitTicket& t) { return t.repo == "/src/api"; });
  ASSERT_NE(api_ticket, tickets.end());
  EXPECT_EQ(api_ticket->place, 1u);
  EXPECT_EQ(api_ticket->line_len, 1u);
}

TEST(DispatchPids, AgentFilesLocksAndMergesWaiting) {
  test::TempDir tmp;
  const fs::path hq = tmp.path();
  Sleeper agent;
  fs::create_directories(dispatch_dir(hq));
  // The agent writes its own pid file, so both lines describe the agent.
  kit_write("printf '%s\\n%s\\n' \"$2\" \"$(start_time_of \"$2\")\" >\"$1/dispatch-500.pid\"",
            {dispatch_dir(hq).string(), agent.id()});
  // Recorded an hour before the agent started, so it belongs to an earlier process with that pid.
  test::write_file(dispatch_dir(hq) / "dispatch-501.pid",
                   agent.id() + "\n" + lstart_at(core::unix_now_secs() - 3600) + "\n");
  test::write_file(dispatch_dir(hq) / "dispatch-502.pid", std::to_string(gone_pid()) + "\n\n");
  // This and the next two name a live process, so it is their file names that rule them out: no
  // number, a number with a letter in it, and another prefix.
  test::write_file(dispatch_dir(hq) / "dispatch-.pid", agent.id() + "\n\n");
  test::write_file(dispatch_dir(hq) / "dispatch-5x.pid", agent.id() + "\n\n");
  test::write_file(dispatch_dir(hq) / "refresh-503.pid", agent.id() + "\n\n");
  EXPECT_EQ(live_dispatch_pids(hq, std::nullopt), std::vector<std::uint32_t>{500});

  const fs::path state = hq / "Log" / ".dispatch-state";
  // Spaces around the pid are trimmed. Of the other three locks, two hold no usable pid and the
  // last is not a repo lock.
  test::write_file(state / "repo-abc.lock.d" / "pid", " 77\n");
  test::write_file(state / "repo-zero.lock.d" / "pid", "0\n");
  test::write_file(state / "repo-bad.lock.d" / "pid", "x\n");
  test::write_file(state / "other.lock.d" / "pid", "88\n");
  EXPECT_EQ(repo_lock_holders(hq), std::vector<std::uint32_t>{77});

  // Must exist on disk, because a pending merge whose worktree has been deleted is left out.
  const fs::path kept = tmp / "wt" / "site-1";
  fs::create_directories(kept);
  const fs::path pending = state / "merge-pending";
  // The lines are repo, branch, worktree, base, slug, pid and report, in that order, and the
  // fields checked below depend on it.
  test::write_file(pending / "run_Web_20260924-1005-fix",
                   "/src/site\nrun/Web/20260924-1005-fix\n" + kept.string() + "\nmain\nsite\n4242\nLog/Reports/r.md\n");
  test::write_file(pending / "run_Web_20260924-1006-gone",
                   "/src/site\nrun/Web/20260924-1006-gone\n" + (tmp / "wt" / "deleted").string() + "\nmain\nsite\n\n\n");
  // The worktree is there, but the branch line is blank, so there is nothing to merge and the
  // record is skipped.
  test::write_file(pending / "run_Web_no-branch", "/src/site\n\n" + kept.string() + "\nmain\n");
  const auto merges = merge_pending_runs(hq);
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].branch, "run/Web/20260924-1005-fix");
  EXPECT_EQ(merges[0].base, "main");
  EXPECT_EQ(merges[0].slug, "site");
  EXPECT_EQ(merges[0].pid, std::optional<std::uint32_t>(4242));
  EXPECT_EQ(merges[0].report, std::optional<std::string>("Log/Reports/r.md"));
  ASSERT_TRUE(merges[0].since);
  // None of the record's lines gives a time, and the stamp within the branch name is not used:
  // since lies close to the moment the file was written.
  EXPECT_LE(std::abs(*merges[0].since - core::unix_now_secs()), 60);
}

TEST(RepoLockKey, OnePathWrittenManyWaysHasOneKey) {
  const std::string plain = repo_lock_key("/home/o/site");
  // The key is the first 12 hex digits of a SHA-1 over the tidied path. It names the lock and wait
  // folders, so two spellings of one path with different keys would put their runs in separate
  // lines.
  EXPECT_EQ(plain.size(), 12u);
  for (const char* same : {"/home//o/site/", "/home/./o/site", "/home/o/site/.", " /home/o/site"})
    EXPECT_EQ(repo_lock_key(same), plain) << same;
  // printf '%s' / | sha1sum
  EXPECT_EQ(repo_lock_key("/"), "42099b4af021");
}

TEST(SameTaskText, KeysPrefixesAndContainment) {
  const std::string long_text = "alpha beta gamma delta epsilon zeta eta";  // a 33-character key
  const std::string inner = "beta gamma delta epsilon z";                  // a 22-character key inside it
  struct Case {
    std::string a, b;
    bool same;
  };
  // Texts are compared by their keys. A key that begins the other counts in both directions, but
  // one found further inside counts only when it is the second argument, as the last two cases
  // show with the same pair swapped. Keys under 12 characters match nothing, not even themselves,
  // since such short texts say too little.
  const Case cases[] = {
      {"fix the login button on the site", "Fix the login-button on the site!", true},
      {"build the landing page", "build the landing page and deploy it", true},
      {"build the landing page and deploy it", "build the landing page", true},
      {"fix it now!", "fix it now!", false},  // 8 letters
      {"abcdefghijk", "abcdefghijk", false},  // 11
      {"abcdefghijkl", "abcdefghijkl", true}, // 12
      {"build the landing page", "write the weekly digest", false},
      {long_text, inner, true},
      {inner, long_text, false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_task_text(c.a, c.b), c.same) << c.a << " / " << c.b;
  // Lowercases letters, keeps digits and drops everything else, spaces included.
  EXPECT_EQ(task_text_key("Fix: the Login-Button (2)!"), "fixtheloginbutton2");
}

TEST(RowMatchesText, RequestTextsAndRows) {
  // Has a request text, a taken row and a further row that all differ, so each of the first three
  // cases can match through just one of them.
  const LiveRun with_request{.started = std::nullopt, .row = "Dovrin's follow-up on the billing work", .texts = {"rename the billing endpoints"}, .rows = {"move the invoices page"}, .request = std::nullopt, .team = std::nullopt, .pid = 0};
  const LiveRun row_only{.started = std::nullopt, .row = "write the weekly digest", .texts = {}, .rows = {}, .request = std::nullopt, .team = std::nullopt, .pid = 0};
  struct Case {
    const LiveRun* run;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {&with_request, "Rename the billing endpoints", true},
      {&with_request, "move the invoices page", true},
      // With request texts the taken row is not what the run's texts name,
      // but the board shows the run under that title already.
      {&with_request, "Dovrin's follow-up on the billing work", true},
      {&row_only, "write the weekly digest", true},
      {&row_only, "rename the billing endpoints", false},
  };
  // On the work board a queued text that a run's texts name is that run's
  // work; one they do not name waits as a checking row of its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The run and the queued text go in together. If the text is the run's work, the board shows
    // it once, under the run; otherwise the text gets a checking row of its own.
    OffBoardInputs in;
    in.runs = {*c.run};
    in.runs[0].pid = 4'000'003;  // no such process: the run waits
    in.dispatched = dispatched_queue({DispatchedRow{c.text, "Web", std::nullopt, std::nullopt}});
    LiveWork work;
    add_unstarted(work, StatusFile{}, in, "/nonexistent", 1790000000);
    // The task is compared letter for letter, so a row shown under the run's own wording is not
    // mistaken for the queued text's row.
    const bool own_row = std::any_of(work.rows.begin(), work.rows.end(), [&](const WorkRow& r) {
      return r.state == core::CardState::checking && r.task == c.text;
    });
    EXPECT_EQ(!own_row, c.matches);
  }
}

// The default time is one minute before the moment the board is built for in the test below, so
// the report is recent unless a case gives another time.
core::StatusEvent report_event(std::string text, std::optional<std::string> report, std::string ts = "2026-09-24T10:05:00Z") {
  core::StatusEvent e;
  e.team = "Web";
  e.event = "report";
  e.text = std::move(text);
  e.report = std::move(report);
  e.ts = std::move(ts);
  return e;
}

TEST(ReportEventForTask, TiedByWordsOrThroughALiveRunsRow) {
  // The work board's row for a queued task shows the report that answers it:
  // by its own words, or by naming the row of a run doing it.
  const std::vector<LiveRun> runs = {LiveRun{.started = std::nullopt, .row = "the queue row of the batch", .texts = {"fix the footer on the shop"}, .rows = {}, .request = "fix the footer on the shop", .team = std::nullopt, .pid = 0}};
  const std::string task = "Fix the footer on the shop";
  struct Case {
    core::StatusEvent event;
    std::optional<std::string> shown;
  };
  // The report path is trimmed, and a blank one counts as none. The fourth event does not resemble
  // the task; it names the row of the run whose text is the task, and is tied to it that way.
  const Case cases[] = {
      {report_event("fix the footer on the shop", " Log/Reports/a.md "), "Log/Reports/a.md"},
      {report_event("fix the footer on the shop", "   "), std::nullopt},
      {report_event("fix the footer on the shop", std::nullopt), std::nullopt},
      {report_event("the queue row of the batch", "Log/Reports/b.md"), "Log/Reports/b.md"},
      {report_event("something else entirely", "Log/Reports/c.md"), std::nullopt},
      {report_event("fix the footer on the shop", "r.md", "soon"), std::nullopt},  // no time: no landing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.text.value_or("") + " / " + c.event.report.value_or("(none)"));
    StatusFile board;
    board.events = {c.event};
    OffBoardInputs in;
    in.runs = runs;
    in.dispatched = dispatched_queue({DispatchedRow{task, "Web", std::nullopt, std::nullopt}});
    LiveWork work;
    add_unstarted(work, board, in, "/nonexistent", *core::parse_utc_stamp("2026-09-24T10:06:00Z"));
    // The task and the run doing it share one row, so the report is looked for there.
    ASSERT_EQ(work.rows.size(), 1u);
    // Compared by key because the row may carry the run's wording, which differs from the task in
    // its capital letter.
    EXPECT_TRUE(same_task_text(work.rows[0].task, task)) << work.rows[0].task;
    const std::optional<std::string> shown = work.rows[0].last_report;
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(CapacityWaitMatches, TeamTimeAndTitle) {
  // A whole minute, 29833334 times 60, so that minute - 60 is exactly the minute before.
  const std::int64_t minute = 1790000040;
  const auto line = [&](std::string team, std::string title, std::int64_t at) {
    return DrainCapacityWait{std::move(team), std::move(title), at, 6};
  };
  // "build the café page" cut by `head -c` inside "é", then read lossily.
  const std::string cut = "build the caf\xEF\xBF\xBD";
  struct Case {
    std::optional<std::string> team;
    std::int64_t since;
    DrainCapacityWait wait;
    bool matches;
  };
  // A wait counts from since onward: the same minute matches, the one before does not, and
  // INT64_MIN lets even time 0 through. Without a known team any team will do. A title cut in the
  // middle of a character ends in a replacement mark, which is ignored, and the rest has to begin
  // the task. If nothing is left, as with the mark alone or an empty title, there is no match,
  // since an empty text would begin every task.
  const Case cases[] = {
      {"Web", minute, line("Web", "build the café page", minute), true},
      {"Web", minute, line("Api", "build the café page", minute), false},
      {std::nullopt, minute, line("Api", "build the café page", minute), true},
      {"Web", minute, line("Web", "build the café page", minute - 60), false},
      {"Web", INT64_MIN, line("Web", "build the café page", 0), true},
      {"Web", minute, line("Web", cut, minute), true},
      {"Web", minute, line("Web", "\xEF\xBF\xBD", minute), false},
      {"Web", minute, line("Web", "", minute), false},
      {"Web", minute, line("Web", "write the digest", minute), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(capacity_wait_matches(c.team, "  build the café page", c.since, c.wait), c.matches) << c.wait.title;
}

TEST(OwnJobRows, JobsOfThisHqOnTheBoard) {
  test::TempDir tmp;
  // The space and the exclamation mark are there to be dropped from the team name, which comes out
  // as "myhq".
  const fs::path hq = tmp / "my hq!";
  fs::create_directories(hq);
  const std::int64_t now = core::unix_now_secs();
  Sleeper alive;
  // A job with an end time is made a settled one, so the two fields cannot disagree in these
  // cases.
  const auto job = [&](std::string text, std::uint32_t pid, std::int64_t started, std::optional<std::int64_t> ended,
                       std::optional<std::string> failed = std::nullopt, std::optional<std::string> report = std::nullopt) {
    return OwnJob{.hq_root = hq.string(),
                  .pid = pid,
                  .settled = ended.has_value(),
                  .started = started,
                  .ended = ended,
                  .text = std::move(text),
                  .report = std::move(report),
                  .failed = std::move(failed),
                  .ran_out = std::nullopt};
  };
  const OwnJob working = job("working job", alive.pid(), now - 3000, std::nullopt);
  const OwnJob dead = job("dead job", gone_pid(), now - 3000, std::nullopt);
  // Started 12 hours ago. Its process is alive, yet that alone does not keep it on the board.
  const OwnJob old = job("too old to be working", alive.pid(), now - 43200, std::nullopt);
  // One minute outside the half hour for which an ended job stays visible; the failed job below is
  // one minute inside it.
  const OwnJob ended_long_ago = job("ended 31 minutes ago", 0, now - 3000, now - 31 * 60);
  const OwnJob failed = job("failed 29 minutes ago", 0, now - 3000, now - 29 * 60, "the brain stopped", "Log/Reports/f.md");
  const OwnJob done = job("done", 0, now - 3000, now - 60);
  OwnJob elsewhere = job("another hq", alive.pid(), now - 3000, std::nullopt);
  elsewhere.hq_root = (tmp / "other").string();
  // Alive and recent like the working job, so it is the ran_out value that keeps it off the list.
  OwnJob ran_out = job("ran out with a next step", alive.pid(), now - 3000, std::nullopt);
  ran_out.ran_out.emplace(core::PlanRanOut{"codex", "limit", std::string("resume tomorrow")});

  const auto rows = own_job_rows(hq, now, std::vector<OwnJob>{working, dead, old, ended_long_ago, failed, done, elsewhere, ran_out});
  // Working, failed and done remain, in the order they were given.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].task, "working job");
  EXPECT_EQ(rows[0].team, "myhq");
  EXPECT_EQ(rows[0].state, core::CardState::working);
  EXPECT_EQ(rows[0].pid, std::optional<std::uint32_t>(alive.pid()));
  EXPECT_EQ(rows[0].elapsed_secs, std::optional<std::uint64_t>(3000));
  EXPECT_EQ(rows[0].since, core::utc_stamp(now - 3000));
  EXPECT_EQ(rows[1].state, core::CardState::died);
  EXPECT_EQ(rows[1].died_reason, std::optional<std::string>("the brain stopped"));
  EXPECT_EQ(rows[1].died_how, std::optional<std::string>("event"));
  EXPECT_EQ(rows[1].last_report, std::optional<std::string>("Log/Reports/f.md"));
  EXPECT_EQ(rows[1].ended_at, core::utc_stamp(now - 29 * 60));
  // An ended job shows how long it ran and not how long ago it began: 3000 - 1740 = 1260 seconds.
  // The working job above counts up to now and shows 3000.
  EXPECT_EQ(rows[1].elapsed_secs, std::optional<std::uint64_t>(3000 - 29 * 60));
  EXPECT_EQ(rows[2].state, core::CardState::done);
  EXPECT_FALSE(rows[2].died_how);

  EXPECT_TRUE(own_job_rows(hq, now, std::nullopt).empty());
  // Letters and digits are kept with their case. When none are left, a fixed name is used so that
  // the row still has a team.
  EXPECT_EQ(own_job_team(tmp / "!!!"), "Dovrin");
  EXPECT_EQ(own_job_team(tmp / "Acme-HQ"), "AcmeHQ");
}

}  // namespace
}  // namespace tamlix::reports
