/*
 * Builds the live work board from HQ's files. With no readable status file the board holds just
 * the program's own runs. Otherwise the team rows come first, then own runs, unstarted work, batch
 * items and pending merges, each step working on the same LiveWork. Projects are filled in once
 * the rows are there, and the busy summaries follow because they copy those projects. The state
 * kept between calls is the queue cache in dispatched_rows, guarded by its mutex.
 */
#include "runs/work_board.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/registry_text.hpp"
#include "core/state_words.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "lists/queue.hpp"
#include "reports/batches.hpp"
#include "reports/registry.hpp"
#include "reports/report_file.hpp"
#include "reports/dispatch_runs.hpp"
#include "reports/feed.hpp"
#include "reports/team_rows.hpp"
#include "runs/drain_runs.hpp"
#include "runs/work_titles.hpp"

namespace tamlix::runs {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDrainLines = 200;
constexpr std::size_t kHeadBytes = 16384;

reports::TeamWork& team_summary(reports::LiveWork& work, const std::string& team) {
  return work.teams.try_emplace(team).first->second;  // a new one is idle, not working, basis none
}

fs::path report_path_in(const fs::path& hq, std::string_view report) {
  if (report.starts_with('/')) return fs::path(std::string(report));
  return hq / std::string(report);
}

bool file_exists(const fs::path& file) {
  return core::sys::stat(file, true).has_value();
}

// A registry Path cell as a folder, "~/" taken from the home folder and a
// relative path from HQ.
std::string absolute_cell(const fs::path& hq, std::string_view cell) {
  if (cell.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    // Only the "~" is dropped and the slash kept: with HOME set to /home/u, "~/web" gives
    // "/home/u/web". Without HOME the cell stays as written.
    return home ? std::string(home) + std::string(cell.substr(1)) : std::string(cell);
  }
  if (cell.starts_with('/')) return std::string(cell);
  return (hq / std::string(cell)).string();
}

// A lone "/" is kept, since the root folder has no shorter form.
std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

struct Registry {
  std::vector<std::pair<std::string, std::string>> rows;  // absolute folder, slug

  std::optional<std::string> slug_for_path(const fs::path& hq, std::string_view path) const {
    const std::string wanted = without_trailing_slash(absolute_cell(hq, core::trim_text(path)));
    // The added slash makes this a match on whole folder names: "/srv/app" covers "/srv/app/ui"
    // but not "/srv/app2". The first row that fits wins, so with nested folders the registry's
    // order decides.
    for (const auto& [folder, slug] : rows)
      if (wanted == folder || wanted.starts_with(folder + "/")) return slug;
    return std::nullopt;
  }
};

Registry load_registry(const fs::path& hq) {
  Registry registry;
  const fs::path dir = core::teams_dir(hq);
  const auto text = core::read_file_head(dir / "REGISTRY.md", 1 << 20);
  // An unreadable registry leaves no rows, so slug lookups give none and the rest of the board is
  // still built.
  if (!text) return registry;
  for (auto& [path, slug] : reports::registry_paths(*text))
    registry.rows.emplace_back(without_trailing_slash(absolute_cell(hq, path)), slug);
  return registry;
}

// The folders a report's brief names on its Repo:, Add-dir: and Project: lines.
std::vector<std::string> brief_paths(std::string_view head) {
  std::vector<std::string> out;
  // Paths come out in the order of the head's lines, which matters because give_projects stops at
  // the first one the registry knows.
  for (const std::string_view line : reports::report_lines(reports::report_head_text(head))) {
    for (const std::string_view key : {"Repo:", "Add-dir:", "Project:"})
      if (line.starts_with(key))
        if (auto value = reports::trimmed_or_none(line.substr(key.size()))) out.push_back(std::move(*value));
  }
  return out;
}

// Log/Briefs files named "...-project-{slug}.md", dated by their change time.
std::vector<reports::ProjectSignal> project_briefs(const fs::path& hq) {
  std::vector<reports::ProjectSignal> out;
  std::error_code ec;
  // With the error code passed in, a folder that is absent or cannot be listed ends the loop
  // instead of throwing, and what was found so far is kept.
  for (fs::directory_iterator it(hq / "Log" / "Briefs", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The last "-project-" counts, and the extension is cut after it: "a-project-web.md" gives
    // "web".
    const auto at = name.rfind("-project-");
    if (at == std::string::npos) continue;
    std::string slug = name.substr(at + 9);
    if (const auto dot = slug.rfind('.'); dot != std::string::npos) slug.resize(dot);
    if (slug.empty()) continue;
    auto st = core::sys::stat(it->path(), true);
    if (!st) continue;
    out.push_back({std::move(slug), static_cast<std::int64_t>(st->st_mtim.tv_sec)});
  }
  // A folder is listed in no fixed order, so the signals are put oldest first here.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.stamp < b.stamp; });
  return out;
}

// QUEUE.md's rows that say dispatched and were not dismissed. The board is
// polled every few seconds and the queue seldom changes between polls, so
// the last queue read is kept while the file's size and change time stay.
// A file changed in the last two seconds is not kept on its stamp: the
// change time moves in steps of the kernel's clock tick, so two writes of
// the same size in one step would look alike. A file written again with the
// same bytes is not read into rows again, and an edit keys and compares only
// the rows it touched (the last read lends the rest).
std::shared_ptr<const reports::DispatchedQueue> dispatched_rows(const fs::path& hq) {
  struct Kept {
    fs::path file;
    std::optional<reports::FileStamp> stamp;
    std::string text;
    std::shared_ptr<const reports::DispatchedQueue> queue;
  };
  // One entry serves the whole process, so a call for another HQ replaces it. The lock is not held
  // while the file is read or parsed: two polls may both do that work, and the later store stays.
  // Callers share the queue as const, so replacing the entry does not disturb one still in use.
  static std::mutex lock;
  static Kept kept;
  const fs::path file = hq / "QUEUE.md";
  // The stamp is taken before the read: a change during the read is seen by the next poll.
  const std::optional<reports::FileStamp> stamp = reports::file_stamp(file);
  {
    const std::lock_guard hold(lock);
    // An entry stored without a stamp equals no real stamp, so it does not answer here and the
    // file is read again.
    if (stamp && kept.queue && kept.file == file && kept.stamp == *stamp) return kept.queue;
  }
  std::string text = core::read_file_or_empty(file).value_or(std::string());
  std::shared_ptr<const reports::DispatchedQueue> last;
  bool same_bytes = false;
  {
    const std::lock_guard hold(lock);
    if (kept.queue && kept.file == file) {
      last = kept.queue;
      same_bytes = kept.text == text;
    }
  }
  const auto queue = same_bytes ? last : reports::dispatched_queue(lists::dispatched_queue_rows(text), last);
  // An unsettled stamp is stored as none. The next poll then reads the file, but can still reuse
  // the rows when the bytes are the same.
  const bool settled = stamp && reports::stamp_settled(*stamp);
  {
    const std::lock_guard hold(lock);
    kept = {file, settled ? stamp : std::nullopt, std::move(text), queue};
  }
  return queue;
}

// Rows for the program's own background jobs that work in this HQ.
std::vector<reports::WorkRow> own_run_rows(const fs::path& hq, std::int64_t now) {
  // Left unset when there is no data folder, which differs from an empty list of jobs;
  // own_job_rows is handed that difference.
  std::optional<std::vector<reports::OwnJob>> jobs;
  if (auto data = core::app_config_dir()) {
    jobs.emplace();
    for (auto& [dir, r] : read_drain_runs(*data))
      jobs->push_back({r.hq_root, r.pid, r.settled, r.started, r.ended, r.text, r.report, r.failed, r.ran_out});
  }
  return reports::own_job_rows(hq, now, jobs);
}

void give_projects(reports::LiveWork& work, const fs::path& hq, std::int64_t now) {
  // Loaded on first use and at most once per call, so a board whose rows need no lookup does not
  // read the registry.
  std::optional<Registry> registry;
  const auto reg = [&]() -> const Registry& {
    if (!registry) registry = load_registry(hq);
    return *registry;
  };
  for (auto& row : work.rows) {
    // A finishing row can name a report that is not on disk. The name is dropped before it is used
    // below, so the row's project then comes from its team's folder.
    if (row.state == core::CardState::finishing && row.last_report && !file_exists(report_path_in(hq, *row.last_report)))
      row.last_report.reset();
    if (row.project || row.team.empty() || row.team == "HQ") continue;
    if (row.last_report) {
      const fs::path file = report_path_in(hq, *row.last_report);
      auto head = core::read_file_head(file, kHeadBytes);
      // When the report cannot be read, the file with ".landing" added to its name is tried for
      // the same brief lines.
      if (!head) head = core::read_file_head(fs::path(file.string() + ".landing"), kHeadBytes);
      if (head)
        for (const auto& path : brief_paths(*head)) {
          if (auto slug = reg().slug_for_path(hq, path)) {
            // A path that belongs to "hq" also ends the search but sets no project, so the team's
            // folder is asked next.
            if (*slug != "hq") row.project = std::move(slug);
            break;
          }
        }
    }
    if (!row.project) row.project = reg().slug_for_path(hq, (hq / "Teams" / row.team).string());
  }
  // The briefs folder is scanned only when some row could gain from it: one with no project, a
  // team other than HQ, a state past waiting and idle, and a start time that parses.
  const bool wanted = std::any_of(work.rows.begin(), work.rows.end(), [](const reports::WorkRow& r) {
    return !r.project && r.team != "HQ" && r.state != core::CardState::waiting && r.state != core::CardState::idle && r.since &&
           core::parse_utc_stamp(*r.since);
  });
  if (wanted) reports::attribute_projects(work.rows, project_briefs(hq), work.teams, work.projects, now);
}

void busy_summaries(reports::LiveWork& work) {
  for (const auto& row : work.rows) {
    if (!row.busy || row.team.empty()) continue;
    reports::TeamWork& summary = team_summary(work, row.team);
    // A summary already marked working keeps its basis and task, so later busy rows of the team
    // only add their projects.
    if (!summary.working) {
      summary.working = true;
      summary.basis = reports::Basis::pid;
      summary.task = row.task;
    }
    summary.state = core::CardState::working;
    if (row.project) {
      reports::add_sorted_once(summary.projects, *row.project);
      auto [it, fresh] = work.projects.try_emplace(*row.project);
      // Only a project entry made here is marked working; one that was there before keeps its
      // flag.
      if (fresh) it->second.working = true;
      reports::add_sorted_once(it->second.teams, row.team);
    }
  }
}

}  // namespace

void fold_run_record_rows(reports::LiveWork& work, std::vector<reports::WorkRow> rows) {
  for (auto& row : rows) {
    reports::TeamWork& summary = team_summary(work, row.team);
    if (row.state == core::CardState::working && !summary.working) {
      summary.working = true;
      summary.basis = reports::Basis::pid;
      summary.task = row.task;
    }
    // The state with the smaller CardState value wins, so the result does not depend on the order
    // of the rows.
    summary.state = std::min(summary.state, row.state);
    work.rows.push_back(std::move(row));
  }
  reports::sort_work_rows(work.rows);
}

reports::LiveWork compute_work_at(const fs::path& hq, std::int64_t now) {
  auto disk = reports::disk_full_marker(hq);
  auto board = reports::read_status_file(hq / "STATUS.json");
  if (!board) {
    reports::LiveWork work;
    work.checked_at = core::utc_stamp(now);
    work.disk_full = std::move(disk);
    fold_run_record_rows(work, own_run_rows(hq, now));
    return work;
  }

  const std::vector<std::string> tail = reports::drain_tail_lines(hq);
  // Two windows are used: the newest 200 lines for the team rows and the whole tail for the work
  // off the board. With 500 lines, `recent` starts at index 300; with 200 or fewer it is the whole
  // tail.
  const std::vector<std::string> recent(tail.size() > kDrainLines ? tail.end() - kDrainLines : tail.begin(), tail.end());
  const std::vector<reports::DrainFloorWait> waiting = reports::drain_floor_line(recent, std::nullopt);
  const std::vector<reports::DrainDeath> died = reports::drain_died_line(recent, std::nullopt);

  reports::LiveWork work = reports::team_rows(*board, now, waiting, died, std::move(disk));
  fold_run_record_rows(work, own_run_rows(hq, now));

  reports::OffBoardInputs in;
  in.runs = reports::run_queue_files(hq, std::nullopt);
  in.tickets = reports::dispatch_state_dir(hq, std::nullopt);
  in.dispatched = dispatched_rows(hq);
  in.lock_holders = reports::repo_lock_holders(hq);
  in.dispatch_pids = reports::live_dispatch_pids(hq, std::nullopt);
  in.floor_waits = reports::drain_floor_line(tail, std::nullopt);
  in.capacity_waits = reports::drain_waiting_line(tail, std::nullopt);
  reports::add_unstarted(work, *board, in, hq, now);

  reports::expand_batches(work.rows, in.runs, reports::batch_item_reports(hq, reports::batch_window_start(in.runs, now)));
  reports::add_merge_pending(work, reports::merge_pending_runs(hq), board->events, hq);
  reports::check_verified(work.rows, hq);

  // Placed after the steps that add rows, so those rows can get a project too, and before
  // busy_summaries, which copies each busy row's project into the summaries.
  give_projects(work, hq, now);
  busy_summaries(work);
  // Sorted again because rows were added after the sort in fold_run_record_rows.
  reports::sort_work_rows(work.rows);
  return work;
}

reports::LiveWork compute_work(const fs::path& hq) {
  // The clock is read once and passed down, so the whole board is judged at one moment; a time
  // before 1970 counts as 0.
  return compute_work_at(hq, std::max<std::int64_t>(core::unix_now_secs(), 0));
}


}  // namespace tamlix::runs
