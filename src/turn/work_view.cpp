#include "turn/work_view.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "lists/queue.hpp"
#include "projects/registry_rows.hpp"
#include "projects/work_titles.hpp"
#include "reports/dispatch_runs.hpp"
#include "runs/drain_runs.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

reports::BoardSources board_sources() {
  reports::BoardSources sources;
  sources.dispatched_rows = [](const fs::path& hq) {
    std::vector<reports::DispatchedRow> rows;
    const std::string text = core::read_file_or_empty(hq / "QUEUE.md").value_or(std::string());
    for (auto& item : lists::parse_queue_text(text))
      if (item.status == "dispatched" && !item.dismissed)
        rows.push_back({std::move(item.text), std::move(item.team), std::move(item.project), std::move(item.added)});
    return rows;
  };
  sources.teams_dir = [](const fs::path& hq) { return projects::teams_dir(hq); };
  sources.title_rows = [](std::vector<reports::WorkRow>& rows) {
    if (auto data = core::app_config_dir()) projects::work_titles_for_runs(*data, rows);
  };
  // The program's own background jobs that work in this HQ.
  sources.run_record_rows = [](const fs::path& hq, std::int64_t now) {
    std::optional<std::vector<reports::OwnJob>> jobs;
    if (auto data = core::app_config_dir()) {
      jobs.emplace();
      for (auto& [dir, r] : runs::read_drain_runs(*data))
        jobs->push_back({r.hq_root, r.pid, r.settled, r.started, r.ended, r.text, r.report, r.failed, r.ran_out});
    }
    return reports::own_job_rows(hq, now, jobs);
  };
  return sources;
}

namespace {

// Seconds since the row's run started, when the board knows it.
std::optional<std::int64_t> since_start(const reports::WorkRow& row, std::int64_t now) {
  if (row.since)
    if (auto at = core::parse_utc_stamp(*row.since)) return std::max<std::int64_t>(now - *at, 0);
  if (row.elapsed_secs) return static_cast<std::int64_t>(*row.elapsed_secs);
  return std::nullopt;
}

}  // namespace

context::WorkView context_work_view(const reports::LiveWork& work, std::int64_t now) {
  context::WorkView view;
  for (const reports::WorkRow& row : work.rows) {
    context::WorkRow out;
    out.team = row.team;
    out.task = row.task;
    out.project = row.project;
    out.state = row.state;
    out.since_start = since_start(row, now);
    if (row.quiet_secs) out.quiet_secs = static_cast<std::int64_t>(*row.quiet_secs);
    // A finished run's report is dated by the time the board saw it end.
    if (row.last_report) out.last_report = row.ended_at;
    out.pid = row.pid;
    if (row.batch) out.batch = context::WorkBatch{row.batch->key, row.batch->n, row.batch->of, row.batch->now};
    out.state_words = reports::state_words(row);
    view.rows.push_back(std::move(out));
  }
  for (const auto& [team, summary] : work.teams) view.live[team] = context::LiveTeam{summary.working, summary.task};
  return view;
}

std::vector<context::BoardRow> context_board_rows(const reports::LiveWork& work) {
  std::vector<context::BoardRow> rows;
  for (const reports::WorkRow& row : work.rows) {
    std::optional<std::int64_t> elapsed;
    if (row.elapsed_secs) elapsed = static_cast<std::int64_t>(*row.elapsed_secs);
    rows.push_back({row.team, row.task, row.state, row.pid, elapsed});
  }
  return rows;
}

}  // namespace tamlix::turn
