#pragma once
// The "Working on" board's records: one row per run with its state, the
// team and project summaries, and the order rows are shown in. Every step
// that builds the board, the live work command, the phone link and HQ's turn
// context share them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_todo.hpp"
#include "reports/status_file.hpp"

namespace tamlix::reports {

// working, paused, stalled, finishing, waiting, merging, checking, held,
// died, done, idle: also the order of rows and of team states, most active first.

// Seconds of a span, none below zero (a clock that went back).
inline std::uint64_t non_negative(std::int64_t secs) { return static_cast<std::uint64_t>(secs < 0 ? 0 : secs); }

// Which item of which batch a row is.
struct BatchMark {
  std::string key;
  std::uint32_t n = 0;  // 1-based
  std::uint32_t of = 0;
  bool now = false;  // the item being worked on
  bool operator==(const BatchMark&) const = default;
};
TAMLIX_RECORD(BatchMark, (key), (n), (of), (now));

struct RunStep {
  std::string icon;
  std::string words;
  bool operator==(const RunStep&) const = default;
};
TAMLIX_RECORD(RunStep, (icon), (words));

// One run, or one item of a batch run. The first fourteen keys are always
// written (null when absent); the rest only when they say something.
struct WorkRow {
  std::string team;
  std::optional<std::string> project;
  std::string task;  // as asked; a bare "BRIEF" is empty
  core::CardState state = core::CardState::working;
  std::optional<std::string> since;  // UTC stamp of the start
  std::optional<std::uint64_t> elapsed_secs;
  std::optional<std::uint64_t> heartbeat_age_secs;
  std::optional<Progress> progress;
  std::optional<std::string> paused_reason;
  std::optional<std::string> last_report;
  std::optional<std::string> ended_at;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> died_reason;
  std::optional<std::string> died_how;
  std::optional<std::string> waiting_on;
  std::optional<std::uint32_t> behind_pid;
  std::optional<std::string> behind_task;
  bool behind_stalled = false;
  bool holds_lock = false;
  bool agent_running = false;
  bool busy = false;  // a finishing run that still counts as at work
  std::optional<std::uint32_t> place_in_line;
  std::optional<std::uint32_t> line_len;
  std::optional<std::uint32_t> slot_cap;
  std::optional<std::string> note;
  std::optional<BatchMark> batch;
  std::optional<std::uint64_t> idle_secs;
  std::optional<std::string> merge_branch;
  std::optional<std::string> merge_worktree;
  std::optional<std::string> merge_base;
  bool unverified = false;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::vector<std::string> points;
  std::vector<RunStep> steps;
  std::vector<std::string> files;
  std::optional<std::uint64_t> quiet_secs;
};
TAMLIX_RECORD(WorkRow,
  (team),
  (project, opt),
  (task),
  (state),
  (since, opt),
  (elapsed_secs, opt),
  (heartbeat_age_secs, opt),
  (progress, opt),
  (paused_reason, opt),
  (last_report, opt),
  (ended_at, opt),
  (pid, opt),
  (died_reason, opt),
  (died_how, opt),
  (waiting_on, opt | omit_empty),
  (behind_pid, opt | omit_empty),
  (behind_task, opt | omit_empty),
  (behind_stalled, def | omit_empty),
  (holds_lock, def | omit_empty),
  (agent_running, def | omit_empty),
  (busy, def | omit_empty),
  (place_in_line, opt | omit_empty),
  (line_len, opt | omit_empty),
  (slot_cap, opt | omit_empty),
  (note, opt | omit_empty),
  (batch, opt | omit_empty),
  (idle_secs, opt | omit_empty),
  (merge_branch, opt | omit_empty),
  (merge_worktree, opt | omit_empty),
  (merge_base, opt | omit_empty),
  (unverified, def | omit_empty),
  (title, opt | omit_empty),
  (kind, opt | omit_empty),
  (points, def | omit_empty),
  (steps, def | omit_empty),
  (files, def | omit_empty),
  (quiet_secs, opt | omit_empty));

// What a team's working answer rests on.
enum class Basis { pid, fresh, legacy, turn, none };
TAMLIX_WORDS(Basis,
  {Basis::pid, "pid"}, {Basis::fresh, "fresh"}, {Basis::legacy, "legacy"}, {Basis::turn, "turn"},
  {Basis::none, "none"});

struct TeamWork {
  bool working = false;
  Basis basis = Basis::none;
  std::vector<std::string> projects;  // sorted slugs
  std::string task;
  std::map<std::string, bool> agents;
  core::CardState state = core::CardState::idle;
};
TAMLIX_RECORD(TeamWork, (working), (basis), (projects), (task), (agents), (state));

struct ProjectWork {
  bool working = false;
  std::vector<std::string> teams;  // sorted team keys
};
TAMLIX_RECORD(ProjectWork, (working), (teams));

// Present while Log/.disk-full exists.
struct DiskFull {
  std::optional<std::string> since;
  std::optional<std::string> free;
};
TAMLIX_RECORD(DiskFull, (since, opt), (free, opt));

struct LiveWork {
  std::map<std::string, TeamWork> teams;
  std::map<std::string, ProjectWork> projects;
  std::vector<WorkRow> rows;  // in row order
  std::string checked_at;     // the time the board was computed for
  std::optional<DiskFull> disk_full;
};
TAMLIX_RECORD(LiveWork, (teams), (projects), (rows), (checked_at), (disk_full, opt | omit_empty));

// A row with these four set and nothing else.
WorkRow new_work_row(std::string team, std::optional<std::string> project, std::string task, core::CardState state);

// "" for a text that is exactly "BRIEF" once trimmed; any other text unchanged.
std::string strip_brief_word(std::string_view text);

// The project of the team's rows when they agree on one (rows without a
// project don't count against it); none when they disagree or have none.
std::optional<std::string> team_project(const std::vector<WorkRow>& rows, std::string_view team);

// Ended rows (held, died, done) by their end, newest first; the others by
// their start, oldest first. A stamp that does not parse sorts last.
std::int64_t row_sort_time(const WorkRow& row);
// The same for a row that has not ended and starts at `since`.
std::int64_t start_sort_time(const std::optional<std::string>& since);

// A row's place among the states: busy rows go with the working ones.
inline int row_rank(const WorkRow& row) { return row.busy ? 0 : static_cast<int>(row.state); }

// Of two rows of one rank and time, whether the first goes before the other:
// by team, project (none first) and task.
bool goes_before_at_same_time(std::string_view team_a, const std::optional<std::string>& project_a, std::string_view task_a,
                              std::string_view team_b, const std::optional<std::string>& project_b, std::string_view task_b);

// Stable: busy rows with the working ones, then by state, time, team,
// project (none first) and task.
void sort_work_rows(std::vector<WorkRow>& rows);

// The plain-words phrase for a row's state; none for states that have none.
std::optional<std::string> state_words(const WorkRow& row);

}  // namespace tamlix::reports
