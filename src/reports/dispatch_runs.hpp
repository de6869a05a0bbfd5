#pragma once
// The kit's dispatch folders as the program reads them: Log/.dispatch (what
// runs, what it took, what it was asked) and Log/.dispatch-state (repo locks,
// the lines of runs waiting for a repo, branches waiting to land). The kit's
// scripts write these files with plain redirection at any moment, so every
// reader takes a missing, empty or cut-short file as nothing and writes
// nothing itself. Also the one comparison that ties runs, queue rows and
// reports together, and the small ties the work board makes from them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records_board.hpp"
#include "reports/drain_log.hpp"
#include "reports/status_file.hpp"
#include "reports/work_row.hpp"

namespace tamlix::reports {

// Every local time the kit records is read with `utc_offset` (seconds east of
// UTC) when one is given, else with the offset local time had at that moment.

// <HQ>/Log/.dispatch
std::filesystem::path dispatch_dir(const std::filesystem::path& hq);

// A process start as `LC_ALL=C ps -o lstart=` prints it ("Tue Dec 15 03:21:41
// 2026", local time) as Unix seconds. Exactly five words, an English month
// abbreviation, a day of 1 to 31; the weekday is not checked and a day past
// the month's end runs on into the next month.
std::optional<std::int64_t> parse_lstart(std::string_view text, std::optional<std::int64_t> utc_offset);

// One run or request record: pid, recorded start, line 3 and the non-blank
// lines after it, each trimmed.
struct RunRecordText {
  std::uint32_t pid = 0;
  std::optional<std::int64_t> started;
  std::string first;
  std::vector<std::string> rest;
};

// None when line 1 is not a pid above 0 ("+123" reads 123).
std::optional<RunRecordText> parse_run_record(std::string_view text, std::optional<std::int64_t> utc_offset);

// The records of the regular files in Log/.dispatch named prefix<pid>suffix
// whose first line is that pid, in name order; unreadable or unparsable
// files are left out.
std::vector<RunRecordText> read_run_records(const std::filesystem::path& hq, std::string_view prefix,
                                            std::string_view suffix, std::optional<std::int64_t> utc_offset);

// Whether a recorded process is still the one recorded: the pid exists and
// did not start more than a second after `started` (any start counts when
// none was recorded).
bool recorded_alive(std::uint32_t pid, std::optional<std::int64_t> started);

// The team a dispatch process was started for: the argument after the first
// argument whose last component begins "dispatch" (dispatch.sh or its
// snapshot copy), its trailing "/" removed and its last component taken.
std::optional<std::string> dispatch_team_of_args(const std::vector<std::string>& args);
// The same read from the live process's command line.
std::optional<std::string> dispatch_team_of_pid(std::uint32_t pid);

// One live delegated run.
struct LiveRun {
  std::optional<std::int64_t> started;
  std::string row;                  // the queue row it took, else its request
  std::vector<std::string> texts;   // the request, then the request record's further lines
  std::vector<std::string> rows;    // the run record's further queue rows
  std::optional<std::string> request;
  std::optional<std::string> team;
  std::uint32_t pid = 0;
};

// The live runs of run-<pid>.queue and req-<pid>.txt, oldest recorded start
// first (runs without one last), then by pid.
std::vector<LiveRun> run_queue_files(const std::filesystem::path& hq, std::optional<std::int64_t> utc_offset);

// What the board says a run is about: its request, else its queue row.
const std::string& run_title(const LiveRun& run);
// A batch run's item requests (two or more), else none.
std::vector<std::string> batch_items(const LiveRun& run);
// The queue row the run took; none for a run known only by its request.
std::optional<std::string> taken_row(const LiveRun& run);

// One live ticket in a repo's line of waiting runs.
struct WaitTicket {
  std::optional<std::int64_t> started;
  std::string repo;
  std::string team;
  std::string request;
  std::uint32_t pid = 0;
  std::uint32_t place = 0;     // 1 for the first live ticket of its line
  std::uint32_t line_len = 0;  // live tickets in its line
};

// The live tickets of every repo-*.wait line in Log/.dispatch-state, each
// line in arrival (ticket name) order.
std::vector<WaitTicket> dispatch_state_dir(const std::filesystem::path& hq, std::optional<std::int64_t> utc_offset);

// n of every Log/.dispatch/dispatch-<n>.pid whose recorded agent is alive
// (the dispatch's pid, not the agent's).
std::vector<std::uint32_t> live_dispatch_pids(const std::filesystem::path& hq, std::optional<std::int64_t> utc_offset);

// The pid in every repo-*.lock.d/pid, live or not.
std::vector<std::uint32_t> repo_lock_holders(const std::filesystem::path& hq);

// A run branch that could not land yet (Log/.dispatch-state/merge-pending).
struct MergePending {
  std::optional<std::int64_t> since;  // the file's change time
  std::string repo;
  std::string branch;
  std::string worktree;
  std::string base;
  std::string slug;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> report;
};

// Records with a repo and a branch whose worktree still exists, in name order.
std::vector<MergePending> merge_pending_runs(const std::filesystem::path& hq);

// The first 12 hex digits of the SHA-1 of the repo path written one way
// (blanks gone, "//" and "/./" folded, no trailing "/." or "/"): the key of
// the repo's lock and wait line.
std::string repo_lock_key(std::string_view repo);

// The ASCII letters and digits of the text, lower-cased.
std::string task_text_key(std::string_view text);

// Whether two texts name the same work, given their keys (task_text_key):
// keys of at least 12, equal, one beginning with the other's first 80, or
// (first key of 24 or more) the first's key holding the second's first 80, or
// (second key of 20 or more) the other way round. The order matters.
bool same_task_key(std::string_view ka, std::string_view kb);


// Whether a capacity-wait line belongs to a row: the same team (any when the
// row has none), stamped at or after `since` (the row's start floored to the
// minute), and the row's task beginning with the line's title.
bool capacity_wait_matches(const std::optional<std::string>& team, std::string_view task, std::int64_t since,
                           const DrainCapacityWait& line);

// One of the program's own background jobs, as the caller read it from the
// job folders; reports cannot read them itself.
struct OwnJob {
  std::string hq_root;
  std::uint32_t pid = 0;
  bool settled = false;
  std::int64_t started = 0;
  std::optional<std::int64_t> ended;
  std::string text;
  std::optional<std::string> report;
  std::optional<std::string> failed;
  std::optional<core::PlanRanOut> ran_out;
};

// The job's process answers a null signal.
bool job_alive(const OwnJob& job);

// Board rows for the jobs that work in this HQ: working while alive and
// younger than 12 hours, done or died for 30 minutes after they end. A job
// whose plan ran out with a next step to take is left off. `jobs` is none
// until start-up has set the jobs folder.
std::vector<WorkRow> own_job_rows(const std::filesystem::path& hq, std::int64_t now,
                                  const std::optional<std::vector<OwnJob>>& jobs);

// The team name of those rows: the HQ folder's name in ASCII letters and
// digits, "Dovrin" when none is left.
std::string own_job_team(const std::filesystem::path& hq);

}  // namespace tamlix::reports
