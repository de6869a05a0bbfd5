/*
 * Copies a LiveWork board into the two shapes the turn context takes, leaving the board as it is
 * and reading no clock: `now` comes from the caller. Both functions keep the order of the rows,
 * and context_work_view also carries over the teams.
 */
#include "turn/work_view.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "core/text.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

// Seconds since the row's run started, when the board knows it.
std::optional<std::int64_t> since_start(const reports::WorkRow& row, std::int64_t now) {
  // A stamp that doesn't parse falls through to elapsed_secs. A start ahead of `now` is held at
  // zero: now 100 and start 130 give 0, not -30.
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
    // Cast only when present, so an unknown time stays none instead of turning into 0.
    if (row.elapsed_secs) elapsed = static_cast<std::int64_t>(*row.elapsed_secs);
    rows.push_back({row.team, row.task, row.state, row.pid, elapsed});
  }
  return rows;
}

}  // namespace tamlix::turn
