/*
 * Builds the board in steps that each change one LiveWork: rows from the team board, then recorded
 * runs, work not on the board, batch items and pending merges. Only then are projects given to
 * rows, busy rows folded into the team and project summaries, and the rows sorted. That order
 * matters, because the summaries copy each row's project and the sort must see the final rows.
 * Without a readable STATUS.json only the disk marker and the recorded runs are shown.
 */
#include "reports/work_board.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/state_words.hpp"
#include "core/text.hpp"
#include "reports/batches.hpp"
#include "reports/registry.hpp"
#include "reports/report_file.hpp"
#include "reports/team_rows.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

// Limits the DRAIN.md lines that team rows are matched against; the off-board waits use the whole
// tail instead.
constexpr std::size_t kDrainLines = 200;
// Brief lines beyond this many bytes of a report are not seen.
constexpr std::size_t kHeadBytes = 16384;

// An existing summary is returned unchanged, so callers can build on what earlier steps put there.
TeamWork& team_summary(LiveWork& work, const std::string& team) {
  return work.teams.try_emplace(team).first->second;  // a new one is idle, not working, basis none
}

fs::path report_path_in(const fs::path& hq, std::string_view report) {
  if (report.starts_with('/')) return fs::path(std::string(report));
  return hq / std::string(report);
}

// False on whatever makes stat fail, not just a missing file; a link whose target is gone also
// counts as absent.
bool file_exists(const fs::path& file) {
  struct stat st{};
  return ::stat(file.c_str(), &st) == 0;
}

// A registry Path cell as a folder, "~/" taken from the home folder and a
// relative path from HQ.
std::string absolute_cell(const fs::path& hq, std::string_view cell) {
  // Dropping only the "~" keeps the slash: with HOME=/home/u, "~/app" becomes "/home/u/app".
  // Without HOME the cell stays as written.
  if (cell.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    return home ? std::string(home) + std::string(cell.substr(1)) : std::string(cell);
  }
  if (cell.starts_with('/')) return std::string(cell);
  return (hq / std::string(cell)).string();
}

// Lets folders be compared as plain strings: "/a//" becomes "/a", while "/" alone stays.
std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

struct Registry {
  std::vector<std::pair<std::string, std::string>> rows;  // absolute folder, slug

  // Matches whole path parts: the folder "/src/app" covers "/src/app" and "/src/app/lib" but not
  // "/src/app2", thanks to the added slash. The first matching row wins, even when a later one
  // names a deeper folder.
  std::optional<std::string> slug_for_path(const fs::path& hq, std::string_view path) const {
    const std::string wanted = without_trailing_slash(absolute_cell(hq, core::trim_text(path)));
    for (const auto& [folder, slug] : rows)
      if (wanted == folder || wanted.starts_with(folder + "/")) return slug;
    return std::nullopt;
  }
};

// An unreadable registry gives an empty one, which matches no path. At most the first 1 MiB is
// read.
Registry load_registry(const fs::path& hq, const BoardSources& sources) {
  Registry registry;
  const fs::path dir = sources.teams_dir ? sources.teams_dir(hq) : hq / "Teams";
  const auto text = core::read_file_head(dir / "REGISTRY.md", 1 << 20);
  if (!text) return registry;
  for (auto& [path, slug] : registry_paths(*text))
    registry.rows.emplace_back(without_trailing_slash(absolute_cell(hq, path)), slug);
  return registry;
}

// The folders a report's brief names on its Repo:, Add-dir: and Project: lines.
std::vector<std::string> brief_paths(std::string_view head) {
  // Values come back in the order of the lines, not of the keys, and a key with nothing after it
  // is left out. The caller depends on that order, since it stops at the first path the registry
  // knows.
  std::vector<std::string> out;
  for (const std::string_view line : report_lines(report_head_text(head))) {
    for (const std::string_view key : {"Repo:", "Add-dir:", "Project:"})
      if (line.starts_with(key))
        if (auto value = trimmed_or_none(line.substr(key.size()))) out.push_back(std::move(*value));
  }
  return out;
}

// Log/Briefs files named "...-project-{slug}.md", dated by their change time.
std::vector<ProjectSignal> project_briefs(const fs::path& hq) {
  std::vector<ProjectSignal> out;
  std::error_code ec;
  // The error_code forms keep a missing folder from throwing: the loop then ends with whatever was
  // collected so far.
  for (fs::directory_iterator it(hq / "Log" / "Briefs", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The last "-project-" counts, and 9 is its length: "a-project-b-project-c.md" gives "c".
    const auto at = name.rfind("-project-");
    if (at == std::string::npos) continue;
    std::string slug = name.substr(at + 9);
    // Cuts at the last dot only, so a slug may hold dots itself: "site.v2.md" gives "site.v2".
    if (const auto dot = slug.rfind('.'); dot != std::string::npos) slug.resize(dot);
    if (slug.empty()) continue;
    struct stat st{};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    out.push_back({std::move(slug), static_cast<std::int64_t>(st.st_mtim.tv_sec)});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.stamp < b.stamp; });
  return out;
}

// Tries the sources in turn for a row without a project: the folders in its report's brief, then
// its team's own folder, and last, for the board as a whole, the dated project briefs.
void give_projects(LiveWork& work, const fs::path& hq, const BoardSources& sources, std::int64_t now) {
  std::optional<Registry> registry;
  // The registry is read on first need and at most once per board, so a board whose rows have
  // their projects never opens it.
  const auto reg = [&]() -> const Registry& {
    if (!registry) registry = load_registry(hq, sources);
    return *registry;
  };
  for (auto& row : work.rows) {
    // Stands before the project test so that finishing rows which already have a project also lose
    // a report that is not on disk.
    if (row.state == CardState::finishing && row.last_report && !file_exists(report_path_in(hq, *row.last_report)))
      row.last_report.reset();
    if (row.project || row.team.empty() || row.team == "HQ") continue;
    if (row.last_report) {
      const fs::path file = report_path_in(hq, *row.last_report);
      auto head = core::read_file_head(file, kHeadBytes);
      // When the report itself cannot be read, its ".landing" neighbour stands in for it.
      if (!head) head = core::read_file_head(fs::path(file.string() + ".landing"), kHeadBytes);
      if (head)
        for (const auto& path : brief_paths(*head)) {
          if (auto slug = reg().slug_for_path(hq, path)) {
            // A path that maps to "hq" ends the search but sets nothing, so the team-folder lookup
            // below still gets its turn.
            if (*slug != "hq") row.project = std::move(slug);
            break;
          }
        }
    }
    if (!row.project) row.project = reg().slug_for_path(hq, (hq / "Teams" / row.team).string());
  }
  // Reading the briefs folder costs a stat per matching file, so it is done only when some row
  // lacks a project, is neither HQ's nor waiting or idle, and has a readable start.
  const bool wanted = std::any_of(work.rows.begin(), work.rows.end(), [](const WorkRow& r) {
    return !r.project && r.team != "HQ" && r.state != CardState::waiting && r.state != CardState::idle && r.since &&
           core::parse_utc_stamp(*r.since);
  });
  if (wanted) attribute_projects(work.rows, project_briefs(hq), work.teams, work.projects, now);
}

void busy_summaries(LiveWork& work) {
  for (const auto& row : work.rows) {
    if (!row.busy || row.team.empty()) continue;
    TeamWork& summary = team_summary(work, row.team);
    // The first busy row names the team's task; later busy rows of that team leave task and basis
    // alone and only add their projects.
    if (!summary.working) {
      summary.working = true;
      summary.basis = Basis::pid;
      summary.task = row.task;
    }
    summary.state = CardState::working;
    if (row.project) {
      add_sorted_once(summary.projects, *row.project);
      auto [it, fresh] = work.projects.try_emplace(*row.project);
      if (fresh) it->second.working = true;
      add_sorted_once(it->second.teams, row.team);
    }
  }
}

}  // namespace

// Both the working test and the min read row.state before the row is moved into the board. The min
// keeps whichever state comes earlier in CardState, so a row can lower a summary but not raise it.
void fold_run_record_rows(LiveWork& work, std::vector<WorkRow> rows) {
  for (auto& row : rows) {
    TeamWork& summary = team_summary(work, row.team);
    if (row.state == CardState::working && !summary.working) {
      summary.working = true;
      summary.basis = Basis::pid;
      summary.task = row.task;
    }
    summary.state = std::min(summary.state, row.state);
    work.rows.push_back(std::move(row));
  }
  sort_work_rows(work.rows);
}

LiveWork compute_work_at(const fs::path& hq, std::int64_t now, const BoardSources& sources) {
  auto disk = disk_full_marker(hq);
  auto board = read_status_file(hq / "STATUS.json");
  if (!board) {
    LiveWork work;
    work.checked_at = core::utc_stamp(now);
    work.disk_full = std::move(disk);
    if (sources.run_record_rows) fold_run_record_rows(work, sources.run_record_rows(hq, now));
    return work;
  }

  const std::vector<std::string> tail = drain_tail_lines(hq);
  // With 500 lines this keeps the last 200, from index 300 on; with 200 or fewer it copies them
  // all. The size test also keeps the iterator from being moved before begin().
  const std::vector<std::string> recent(tail.size() > kDrainLines ? tail.end() - kDrainLines : tail.begin(), tail.end());
  const std::vector<DrainFloorWait> waiting = drain_floor_line(recent, std::nullopt);
  const std::vector<DrainDeath> died = drain_died_line(recent, std::nullopt);

  LiveWork work = team_rows(*board, now, waiting, died, std::move(disk));
  // Folded in before the off-board steps, which are therefore handed a board that already holds
  // these rows.
  if (sources.run_record_rows) fold_run_record_rows(work, sources.run_record_rows(hq, now));

  OffBoardInputs in;
  in.runs = run_queue_files(hq, std::nullopt);
  in.tickets = dispatch_state_dir(hq, std::nullopt);
  if (sources.dispatched_rows) in.dispatched = sources.dispatched_rows(hq);
  in.lock_holders = repo_lock_holders(hq);
  in.dispatch_pids = live_dispatch_pids(hq, std::nullopt);
  in.floor_waits = drain_floor_line(tail, std::nullopt);
  in.capacity_waits = drain_waiting_line(tail, std::nullopt);
  add_unstarted(work, *board, in, hq, now);

  expand_batches(work.rows, in.runs, batch_item_reports(hq, batch_window_start(in.runs, now)));
  add_merge_pending(work, merge_pending_runs(hq), board->events, hq);
  check_verified(work.rows, hq);

  // Must come before busy_summaries, which lists a project under its team only if the row has one
  // by then.
  give_projects(work, hq, sources, now);
  busy_summaries(work);
  // Sorted again because rows were added and changed after the earlier sort.
  sort_work_rows(work.rows);
  return work;
}

LiveWork compute_work(const fs::path& hq, const BoardSources& sources) {
  // A clock set before 1970 is taken as 0, so the board never works with a negative time.
  return compute_work_at(hq, std::max<std::int64_t>(core::unix_now_secs(), 0), sources);
}

std::optional<std::string> state_words(const WorkRow& row) {
  switch (row.state) {
    case CardState::stalled:
      if (row.idle_secs) return fmt::format("stalled for {}", core::human_duration(static_cast<std::int64_t>(*row.idle_secs)));
      return "stalled";
    case CardState::waiting: {
      std::string words;
      // The fuller wording is tried first: with both a repo and a place the phrase names both, and
      // the free-slot wording shows only when neither is known.
      if (row.waiting_on && row.place_in_line)
        words = fmt::format("waiting on {}, number {} in line", core::repo_short_name(*row.waiting_on), *row.place_in_line);
      else if (row.waiting_on)
        words = fmt::format("waiting on {}", core::repo_short_name(*row.waiting_on));
      else if (row.place_in_line)
        words = fmt::format("waiting to start, number {} in line", *row.place_in_line);
      else if (row.slot_cap)
        words = fmt::format("waiting for a free run slot ({} running)", *row.slot_cap);
      else
        words = "waiting to start";
      if (row.behind_stalled) words += ", behind a stalled run";
      return words;
    }
    case CardState::finishing:
      if (row.busy) {
        if (row.agent_running)
          return row.ended_at ? "working: reported, its agent resumed to finish"
                              : "working: its agent still running, off the status board";
        return row.holds_lock ? "working: landing its work, holding its repo" : "working: landing its work";
      }
      if (!row.ended_at)
        return row.agent_running ? "off the status board, its agent still running"
                                 : "off the status board, still holding its repo";
      // Reached only by a row that is not busy and has an end time.
      return row.holds_lock ? "finished, wrapping up, still holding its repo" : "finished, wrapping up";
    case CardState::merging: return "finished, waiting to merge";
    case CardState::held: return std::string(core::HELD_WORDS);
    default: return std::nullopt;
  }
}

}  // namespace tamlix::reports
