#pragma once
// One finished task as the owner opens it: the request, the reply's headline
// and body, what still waits for him, where the run's branch stands, the
// results it made and where its raw log is. Only reads: the report, the logs
// beside it, HQ's merge records and drainer log, and the seen and closed marks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/script_run.hpp"
#include "runs/previews.hpp"

namespace tamlix::runs {

inline constexpr std::size_t kReportReadBytes = 512u * 1024;
inline constexpr std::size_t kDrainTailBytes = 512u * 1024;
inline constexpr std::size_t kTaskPreviewsMax = 6;
inline constexpr std::uint64_t kTaskGitLimitSecs = 20;

// Where a finished run's branch stands: "none", "landed", "waiting", "cut" or "gone".
struct Landing {
  std::string state = "none";
  std::string branch;
  std::string base;
  std::string repo;
  std::string worktree;
  std::optional<std::uint32_t> commits;
  std::string note;
};
TAMLIX_RECORD(Landing, (state, req), (branch, req), (base, req), (repo, req), (worktree, req), (commits, opt),
              (note, req));

// The landing a reply itself states: its last "Landed: " or "NOT LANDED ("
// line, as the kit's dispatch script writes them.
Landing reply_landing(std::string_view reply);

// 1 to 199 bytes of ASCII letters, digits, "/", ".", "_" and "-", not
// beginning with "/" or "-", without "..".
bool safe_branch_name(std::string_view name);

// Log/.dispatch-state/merge-pending/<branch with "/" as "_"> in HQ.
std::filesystem::path merge_pending_file(const std::filesystem::path& hq, std::string_view branch);

// The first five lines of a merge record, trimmed; none when the repo,
// branch, worktree or base is missing or empty.
struct MergeRecord {
  std::string repo;
  std::string branch;
  std::string worktree;
  std::string base;
  std::string slug;
};
std::optional<MergeRecord> parse_merge_pending(std::string_view text);

// git -C <repo> with the arguments, under a 20-second limit. The repository
// comes from a file an agent could write, so its hooks, its fsmonitor and
// the system's configuration are left out.
Result<core::ScriptOutput> run_task_git(const std::filesystem::path& repo, const std::vector<std::string>& args);
// Whether the repository has refs/heads/<name>; false for an unsafe name or any failure.
bool git_branch_exists(const std::filesystem::path& repo, std::string_view name);

// At most `limit` bytes from the start of the file as text (invalid UTF-8
// replaced); empty when it cannot be read.
std::string read_report_text(const std::filesystem::path& path, std::size_t limit);
// The last `limit` bytes of the file as text, less the partial first line
// when the file is longer; empty when it cannot be read.
std::string read_file_tail(const std::filesystem::path& path, std::size_t limit);

// The report file a page's argument names, within an HQ folder that is an
// absolute path (an HQ left unset never makes the reports folder relative to
// wherever the program runs).
Result<std::filesystem::path> task_report_path(const std::filesystem::path& hq, std::string_view report);

// The folders a task command works with.
struct TaskPlaces {
  std::filesystem::path hq;
  std::filesystem::path home;
  std::filesystem::path data_dir;
};
// HQ, the home folder and the data folder from the saved settings.
Result<TaskPlaces> task_places();

struct TaskView {
  std::string report;
  std::string path;
  std::string team;
  std::optional<std::string> project;
  std::string ask;
  std::string headline;
  std::string body;
  std::optional<std::string> test_it;
  std::vector<std::string> needs_owner;
  std::int64_t ended_at = 0;
  Landing landing;
  std::vector<PreviewEntry> previews;
  std::optional<std::string> log_name;
  bool seen = false;
  bool closed = false;
  std::optional<std::string> footer;
};
TAMLIX_RECORD(TaskView, (report, req), (path, req), (team, req), (project, opt), (ask, req), (headline, req),
              (body, req), (test_it, opt), (needs_owner, req), (ended_at, req), (landing, req), (previews, req),
              (log_name, opt), (seen, req), (closed, req), (footer, opt));

// The team named by a report's title line: "# Web team — ..." gives "Web".
std::string title_team(std::string_view text);
// The closing "Session:" line after the report's last "---" rule; none without one.
std::optional<std::string> report_footer(std::string_view text);

// The task view of a report (a "Log/Reports/<name>" key or an absolute path
// in HQ's Log/Reports). Fails only when the argument names no report.
Result<TaskView> read_task_in(const TaskPlaces& places, std::string_view report);

struct TaskReportArgs {
  std::string report;
};
TAMLIX_ARGS(TaskReportArgs, (report, req));

Result<TaskView> read_task(const TaskReportArgs& args);

}  // namespace tamlix::runs
