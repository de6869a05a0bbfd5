#include "runs/queue_states.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "lists/queue.hpp"
#include "reports/dispatch_runs.hpp"
#include "reports/status_file.hpp"
#include "reports/team_rows.hpp"
#include "runs/work_board.hpp"
#include "runs/work_titles.hpp"

namespace tamlix::runs {

namespace fs = std::filesystem;
using core::CardState;

namespace {

bool dispatched(const core::QueueItem& row) { return core::ascii_lower(core::trim_text(row.status)) == "dispatched"; }

// Whether two task texts name the same work, either one given first.
bool same_work(std::string_view a_key, std::string_view b_key) {
  return reports::same_task_key(a_key, b_key) || reports::same_task_key(b_key, a_key);
}

// A board row of a live run: the rows the board makes for a queue row that
// no run stands for (no pid, nothing landed) are not one.
bool live_run(const reports::WorkRow& w) {
  if (w.state > CardState::checking) return false;
  if (w.state == CardState::checking && !w.pid) return false;
  return true;
}

}  // namespace

void add_live_states(std::vector<core::QueueItem>& rows, const reports::LiveWork& work,
                     const std::vector<core::StatusEvent>& events) {
  std::vector<std::string> work_keys;
  work_keys.reserve(work.rows.size());
  for (const reports::WorkRow& w : work.rows) work_keys.push_back(reports::task_text_key(w.task));
  std::vector<std::string> event_keys;
  event_keys.reserve(events.size());
  for (const core::StatusEvent& e : events)
    event_keys.push_back(e.event == "report" ? reports::task_text_key(e.text.value_or("")) : std::string());

  for (core::QueueItem& row : rows) {
    if (!dispatched(row)) continue;
    const std::string key = reports::task_text_key(row.text);
    const std::optional<std::int64_t> added = row.added ? core::parse_loose_stamp(*row.added) : std::nullopt;

    // Its run's ticket in a repository's line of runs waiting to start.
    for (std::size_t i = 0; i < work.rows.size() && !row.waiting; ++i) {
      const reports::WorkRow& w = work.rows[i];
      if (w.state == CardState::waiting && w.waiting_on && w.place_in_line && same_work(key, work_keys[i]))
        row.waiting = core::QueueWait{*w.waiting_on, *w.place_in_line, w.line_len.value_or(*w.place_in_line)};
    }

    // The newest report the team board has for it since it was added.
    std::optional<std::int64_t> landed_at;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (event_keys[i].empty() || !same_work(key, event_keys[i])) continue;
      const auto report = reports::event_report(events[i]);
      const auto at = core::parse_utc_stamp(events[i].ts);
      if (!report || !at || (added && *at < *added)) continue;
      if (!landed_at || *at > *landed_at) {
        landed_at = at;
        row.landed_report = report;
      }
    }
    if (row.landed_report) continue;

    // The most active live run that works it.
    std::optional<CardState> best;
    for (std::size_t i = 0; i < work.rows.size(); ++i) {
      const reports::WorkRow& w = work.rows[i];
      if (!live_run(w) || !same_work(key, work_keys[i])) continue;
      if (!best || w.state < *best) best = w.state;
    }
    row.run = best;
  }
}

Result<std::vector<core::QueueItem>> read_queue_shown(const fs::path& hq, const fs::path& data_folder,
                                                      std::int64_t limit, bool include_dismissed) {
  std::vector<core::QueueItem> rows = TAMLIX_TRY(lists::read_queue(hq, limit, include_dismissed));
  if (std::any_of(rows.begin(), rows.end(), dispatched)) {
    // A board that cannot be read leaves the states unset.
    auto board = reports::read_status_file(hq / "STATUS.json");
    add_live_states(rows, compute_work(hq), board ? board->events : std::vector<core::StatusEvent>{});
  }
  apply_titles(data_folder, rows, true);
  return rows;
}

}  // namespace tamlix::runs
