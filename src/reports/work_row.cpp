/*
 * Makes work rows, orders them and puts their states into words. The order is decided by rank,
 * then by a time from row_sort_time, then by team, project and task. Ended rows run newest first
 * and the others oldest first, which row_sort_time achieves by negating end times, so the sort
 * itself needs just one ascending comparison.
 */
#include "reports/work_row.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/state_words.hpp"
#include "core/text.hpp"

namespace tamlix::reports {

WorkRow new_work_row(std::string team, std::optional<std::string> project, std::string task, core::CardState state) {
  WorkRow row;
  row.team = std::move(team);
  row.project = std::move(project);
  row.task = std::move(task);
  row.state = state;
  return row;
}

// Only a text that is nothing but "BRIEF" becomes empty; "BRIEF fix login" comes back whole, and
// other text keeps its outer spaces.
std::string strip_brief_word(std::string_view text) {
  if (core::trim_text(text) == "BRIEF") return "";
  return std::string(text);
}

// Answers only when the team's rows agree: rows without a project are passed over, but two
// different slugs give none.
std::optional<std::string> team_project(const std::vector<WorkRow>& rows, std::string_view team) {
  const std::string* found = nullptr;
  for (const auto& row : rows) {
    if (row.team != team || !row.project) continue;
    // Points into rows to avoid copying; the slug is copied only on return.
    if (!found) found = &*row.project;
    else if (*found != *row.project) return std::nullopt;
  }
  if (!found) return std::nullopt;
  return *found;
}

std::int64_t row_sort_time(const WorkRow& row) {
  const bool ended = row.state == core::CardState::held || row.state == core::CardState::died || row.state == core::CardState::done;
  if (ended) {
    // Negated so that the latest end sorts first: ends at 1000 and 2000 become -1000 and -2000,
    // and -2000 is the smaller.
    if (row.ended_at)
      if (auto at = core::parse_utc_stamp(*row.ended_at)) return -*at;
    // An ended row without a readable end goes behind those that have one.
    return std::int64_t{1} << 62;
  }
  return start_sort_time(row.since);
}

std::int64_t start_sort_time(const std::optional<std::string>& since) {
  if (since)
    if (auto at = core::parse_utc_stamp(*since)) return *at;
  // A missing or unreadable start sorts last within its rank.
  return std::numeric_limits<std::int64_t>::max();
}

// Equal inputs give false in both directions, as the standard sorts require of a comparison.
bool goes_before_at_same_time(std::string_view team_a, const std::optional<std::string>& project_a, std::string_view task_a,
                              std::string_view team_b, const std::optional<std::string>& project_b, std::string_view task_b) {
  if (team_a != team_b) return team_a < team_b;
  if (project_a.has_value() != project_b.has_value()) return !project_a.has_value();
  // Both sides have a project or neither does by now, so testing one is enough to read both.
  if (project_a && *project_a != *project_b) return *project_a < *project_b;
  return task_a < task_b;
}

void sort_work_rows(std::vector<WorkRow>& rows) {
  // Each row's rank and time are worked out once, and the rows are moved
  // once, into their places: a board of many rows is sorted in n log n
  // comparisons of numbers, not of stamps read again each time. The moves
  // follow the permutation's cycles in place, so a large board is not
  // copied into a second one.
  struct Place {
    int rank;
    std::int64_t time;
    // Index into rows as they stood before the first move.
    std::size_t row;
  };
  std::vector<Place> order;
  order.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    order.push_back({row_rank(rows[i]), row_sort_time(rows[i]), i});
  // Reads the rows through their old indexes, so no row may be moved until the sorting of order is
  // finished.
  const auto before = [&](const Place& pa, const Place& pb) {
    if (pa.rank != pb.rank) return pa.rank < pb.rank;
    if (pa.time != pb.time) return pa.time < pb.time;
    const WorkRow &a = rows[pa.row], &b = rows[pb.row];
    return goes_before_at_same_time(a.team, a.project, a.task, b.team, b.project, b.task);
  };
  // The board is sorted again after a few rows are added or changed: rows
  // already in order are not moved.
  if (std::is_sorted(order.begin(), order.end(), before)) return;
  // Rows equal in every compared field keep their present order.
  std::stable_sort(order.begin(), order.end(), before);
  // Place k takes the row that was at order[k].row.
  std::vector<bool> placed(rows.size(), false);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // Skips rows already in place and those an earlier cycle has filled.
    if (placed[k] || order[k].row == k) continue;
    // Saved because the first step overwrites rows[k]. With rows A, B, C and order 2, 0, 1, A is
    // set aside, C moves to 0, B to 2, and A fills 1, giving C, A, B.
    WorkRow first = std::move(rows[k]);
    std::size_t at = k;
    for (;;) {
      placed[at] = true;
      const std::size_t from = order[at].row;
      // The source is the row set aside at the start, so the cycle closes here.
      if (from == k) {
        rows[at] = std::move(first);
        break;
      }
      rows[at] = std::move(rows[from]);
      at = from;
    }
  }
}

std::optional<std::string> state_words(const WorkRow& row) {
  switch (row.state) {
    case core::CardState::stalled:
      if (row.idle_secs) return fmt::format("stalled for {}", core::human_duration(static_cast<std::int64_t>(*row.idle_secs)));
      return "stalled";
    case core::CardState::waiting: {
      std::string words;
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
      // Added to whichever waiting phrase was chosen above.
      if (row.behind_stalled) words += ", behind a stalled run";
      return words;
    }
    case core::CardState::finishing:
      // Tested before ended_at, so a row that has reported can still read as working.
      if (row.busy) {
        if (row.agent_running)
          return row.ended_at ? "working: reported, its agent resumed to finish"
                              : "working: its agent still running, off the status board";
        return row.holds_lock ? "working: landing its work, holding its repo" : "working: landing its work";
      }
      if (!row.ended_at)
        return row.agent_running ? "off the status board, its agent still running"
                                 : "off the status board, still holding its repo";
      return row.holds_lock ? "finished, wrapping up, still holding its repo" : "finished, wrapping up";
    case core::CardState::merging: return "finished, waiting to merge";
    case core::CardState::held: return std::string(core::HELD_WORDS);
    default: return std::nullopt;
  }
}

}  // namespace tamlix::reports
