#include "reports/runs_off_board.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <unordered_set>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"
#include "reports/task_match.hpp"
#include "reports/team_liveness.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

using core::parse_u32;

constexpr std::int64_t kFinishingAfterSecs = 121;
constexpr std::int64_t kStartSlackSecs = 2;

void lower_team_state(LiveWork& work, const std::string& team, core::CardState at_most) {
  const auto it = work.teams.find(team);
  if (it != work.teams.end()) it->second.state = std::min(it->second.state, at_most);
}

const LiveSession* live_session_of(const StatusFile& board, std::uint32_t pid) {
  for (const auto& [key, team] : board.teams) {
    if (!team.live) continue;
    for (const auto& [k, s] : *team.live)
      if (s.pid == pid && pid != 0) return &s;
  }
  return nullptr;
}

std::optional<std::string> dispatch_project(const StatusFile& board, const std::string& team, std::string_view text) {
  for (const auto& e : board.events)
    if (e.team == team && e.event == "dispatch" && e.text.value_or("") == text)
      if (auto p = trimmed_or_none(e.project.value_or(""))) return p;
  return std::nullopt;
}

struct FloorHold {
  std::string team;
  std::string repo;
  std::optional<std::uint32_t> holder;
  std::int64_t stamp = 0;
};

FloorHold floor_hold(const DrainFloorWait& wait) {
  std::string_view rest = std::string_view(wait.text).substr(std::strlen("another floor holds"));
  rest = core::trim_text(rest);
  FloorHold out{wait.team, {}, std::nullopt, wait.at};
  const auto at = rest.rfind(" (pid ");
  if (at != std::string_view::npos) {
    std::string_view num = rest.substr(at + 6);
    if (const auto close = num.find(')'); close != std::string_view::npos) out.holder = parse_u32(num.substr(0, close));
    rest = rest.substr(0, at);
  }
  out.repo = std::string(core::trim_text(rest));
  return out;
}

// What the queue texts of one read are compared with, their keys made once:
// the runs' request texts and rows, and the board's report events. A text is
// looked up among them, not compared with each in turn.
class TaskTies {
 public:
  TaskTies(const std::vector<core::StatusEvent>& events, const std::vector<LiveRun>& runs) {
    const auto hold = [&](std::string_view text, std::size_t run) {
      run_texts_.add(text);
      run_text_owner_.push_back(run);
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
      // A run without request texts is judged by its row.
      for (const auto& t : runs[r].texts) hold(t, r);
      for (const auto& t : runs[r].rows) hold(t, r);
      if (runs[r].texts.empty()) hold(runs[r].row, r);
    }
    reports_of_run_.resize(runs.size());
    for (const auto& e : events) {
      if (e.event != "report") continue;
      const std::optional<std::string> given = event_report(e);
      if (!given) continue;
      const std::string_view report = *given;
      const std::string text = e.text.value_or("");
      for (std::size_t r = 0; r < runs.size(); ++r)
        if (runs[r].row == text) reports_of_run_[r].push_back(reports_.size());
      reports_.push_back({core::parse_utc_stamp(e.ts), std::string(report)});
      report_texts_.add(text);
    }
  }

  // The runs whose texts name the work of the key's text, in run order: a
  // request text or queue row of theirs, or their row when they have no texts.
  std::vector<std::size_t> runs_matching(const TaskKeyPieces& key) const {
    std::vector<std::size_t> out;
    for (const std::size_t n : run_texts_.matching(key))
      if (out.empty() || out.back() != run_text_owner_[n]) out.push_back(run_text_owner_[n]);
    return out;
  }

  // The newest report at or after `since` for the key of a request and the
  // runs it matches: a report event answers it by its own text or by naming
  // such a run's row.
  std::optional<std::string> landed_since(const TaskKeyPieces& key, const std::vector<std::size_t>& matched,
                                          const std::optional<std::string>& since) const {
    if (reports_.empty()) return std::nullopt;
    std::vector<std::size_t> tied = report_texts_.matching(key);
    for (const std::size_t r : matched) tied.insert(tied.end(), reports_of_run_[r].begin(), reports_of_run_[r].end());
    // Most requests of a large queue name no report: their start is not read.
    if (tied.empty()) return std::nullopt;
    std::sort(tied.begin(), tied.end());
    tied.erase(std::unique(tied.begin(), tied.end()), tied.end());
    const std::optional<std::int64_t> from = since ? core::parse_utc_stamp(*since) : std::nullopt;
    const ReportEvent* best = nullptr;
    for (const std::size_t n : tied) {
      const ReportEvent& e = reports_[n];
      if (!e.at || (from && *e.at < *from)) continue;
      if (!best || *e.at >= *best->at) best = &e;
    }
    return best ? std::optional(best->report) : std::nullopt;
  }

 private:
  struct ReportEvent {
    std::optional<std::int64_t> at;
    std::string report;
  };
  TaskTextIndex run_texts_;
  std::vector<std::size_t> run_text_owner_;
  std::vector<ReportEvent> reports_;
  TaskTextIndex report_texts_;
  std::vector<std::vector<std::size_t>> reports_of_run_;  // report events that name the run's row
};

std::string_view team_of(const DispatchedRow& q) { return q.team ? std::string_view(*q.team) : std::string_view(); }

// The rows as sort_work_rows orders the board rows made of them, all of one state.
std::vector<std::uint32_t> board_order_of(const std::vector<DispatchedRow>& rows) {
  std::vector<std::int64_t> times;
  times.reserve(rows.size());
  for (const DispatchedRow& q : rows) times.push_back(start_sort_time(q.added));
  std::vector<std::uint32_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (times[a] != times[b]) return times[a] < times[b];
    return goes_before_at_same_time(team_of(rows[a]), rows[a].project, rows[a].text, team_of(rows[b]), rows[b].project,
                                    rows[b].text);
  });
  return order;
}

// What a queue row of the board's unstarted work comes to.
struct QueueRowMade {
  bool made = false;                  // it has a board row of its own
  std::optional<std::size_t> run;     // the first live run that matches it
  std::optional<std::string> report;  // a report that answered it since it was added
};

// Which queue rows get a board row of their own, in queue order. A row
// stands for a queue text when its run's texts match it, when its task does,
// or when a run that matches it has the row's task as its title. The rows
// made here stand for the queue texts after them too: those the queue found
// each row naming among the rows before it.
std::vector<QueueRowMade> queue_rows_made(const std::vector<WorkRow>& rows, const std::vector<LiveRun>& runs,
                                          const TaskTies& ties, const DispatchedQueue& queue) {
  TaskTextIndex row_keys;
  std::unordered_set<std::uint32_t> row_pids;
  for (const WorkRow& r : rows) {
    row_keys.add(r.task);
    if (r.pid) row_pids.insert(*r.pid);
  }
  // Only a run's task can stand for a text by being a row's task, so only
  // rows of those tasks are kept in the set.
  std::vector<std::string> run_tasks;
  for (const LiveRun& run : runs) run_tasks.push_back(strip_brief_word(run_title(run)));
  const std::unordered_set<std::string_view> run_task_set(run_tasks.begin(), run_tasks.end());
  std::unordered_set<std::string_view> row_tasks;
  const auto hold_task = [&](const std::string& task) {
    if (run_task_set.contains(task)) row_tasks.insert(task);
  };
  for (const WorkRow& r : rows) hold_task(r.task);
  std::vector<QueueRowMade> made(queue.rows.size());
  for (std::size_t i = 0; i < queue.rows.size(); ++i) {
    const DispatchedRow& q = queue.rows[i];
    const TaskKeyPieces& key = queue.keys[i];
    const std::vector<std::size_t> matched = ties.runs_matching(key);
    const bool stood_for =
        std::any_of(matched.begin(), matched.end(),
                    [&](std::size_t r) { return row_pids.contains(runs[r].pid) || row_tasks.contains(run_tasks[r]); }) ||
        row_keys.any_matching(key) ||
        std::any_of(queue.earlier[i].begin(), queue.earlier[i].end(), [&](std::uint32_t j) { return made[j].made; });
    if (stood_for) continue;
    QueueRowMade& m = made[i];
    m.made = true;
    if (!matched.empty()) m.run = matched.front();
    m.report = ties.landed_since(key, matched, q.added);
    if (m.run) row_pids.insert(runs[*m.run].pid);
    hold_task(q.text);
  }
  return made;
}

// Everything queue_rows_made reads besides the queue, end to end, each text
// after its length so that no two inputs write alike.
std::string queue_rows_made_inputs(const std::vector<WorkRow>& rows, const std::vector<LiveRun>& runs,
                                   const std::vector<core::StatusEvent>& events) {
  std::string out;
  const auto put = [&](std::string_view text) { fmt::format_to(std::back_inserter(out), "{}:{}", text.size(), text); };
  const auto put_all = [&](const std::vector<std::string>& texts) {
    fmt::format_to(std::back_inserter(out), "{}[", texts.size());
    for (const auto& t : texts) put(t);
  };
  fmt::format_to(std::back_inserter(out), "rows {}|", rows.size());
  for (const WorkRow& r : rows) {
    put(r.task);
    fmt::format_to(std::back_inserter(out), "{}|", r.pid ? static_cast<std::int64_t>(*r.pid) : -1);
  }
  fmt::format_to(std::back_inserter(out), "runs {}|", runs.size());
  for (const LiveRun& run : runs) {
    fmt::format_to(std::back_inserter(out), "{}|", run.pid);
    put(run_title(run));
    put(run.row);
    put_all(run.texts);
    put_all(run.rows);
  }
  out += "reports|";
  for (const core::StatusEvent& e : events) {
    if (e.event != "report") continue;
    put(e.ts);
    put(e.text.value_or(""));
    put(e.report.value_or(""));
  }
  return out;
}

// The board is polled every few seconds, and between polls the queue and
// what its rows are matched with seldom change: the last answer is kept
// while they stay the same. The kept queue is held, so no other queue can
// come to stand at its address.
std::shared_ptr<const std::vector<QueueRowMade>> kept_queue_rows_made(const std::vector<WorkRow>& rows,
                                                                      const std::vector<LiveRun>& runs,
                                                                      const std::vector<core::StatusEvent>& events,
                                                                      const TaskTies& ties,
                                                                      const std::shared_ptr<const DispatchedQueue>& queue) {
  struct Kept {
    std::shared_ptr<const DispatchedQueue> queue;
    std::string inputs;
    std::shared_ptr<const std::vector<QueueRowMade>> made;
  };
  static std::mutex lock;
  static Kept kept;
  std::string inputs = queue_rows_made_inputs(rows, runs, events);
  {
    const std::lock_guard hold(lock);
    if (kept.made && kept.queue == queue && kept.inputs == inputs) return kept.made;
  }
  auto made = std::make_shared<const std::vector<QueueRowMade>>(queue_rows_made(rows, runs, ties, *queue));
  const std::lock_guard hold(lock);
  kept = {queue, std::move(inputs), made};
  return made;
}

}  // namespace

bool landing_is_busy(std::int64_t report_at, std::int64_t now) { return now - report_at < DONE_FOR_SECS + 1; }

std::shared_ptr<const DispatchedQueue> dispatched_queue(std::vector<DispatchedRow> rows,
                                                        const std::shared_ptr<const DispatchedQueue>& before) {
  // A row's key and the rows it names hang on the texts alone. An edit
  // touches a few rows: the rows it left alone at either end keep what the
  // last read worked out, so only the rows between are keyed and compared.
  const std::size_t n = rows.size();
  const std::size_t m = before ? before->rows.size() : 0;
  std::size_t head = 0;
  while (head < n && head < m && rows[head].text == before->rows[head].text) ++head;
  std::size_t tail = 0;
  while (tail < n - head && tail < m - head && rows[n - 1 - tail].text == before->rows[m - 1 - tail].text) ++tail;
  const auto same_row = [](const DispatchedRow& a, const DispatchedRow& b) {
    return a.text == b.text && a.team == b.team && a.project == b.project && a.added == b.added;
  };
  if (before && head == n && n == m && std::equal(rows.begin(), rows.end(), before->rows.begin(), same_row)) return before;

  auto queue = std::make_shared<DispatchedQueue>();
  queue->keys.reserve(n);
  queue->earlier.resize(n);
  const std::size_t mid_end = n - tail;
  for (std::size_t i = 0; i < head; ++i) {
    queue->keys.push_back(before->keys[i]);
    queue->earlier[i] = before->earlier[i];
  }
  for (std::size_t i = head; i < mid_end; ++i) queue->keys.push_back(task_key_pieces(task_text_key(rows[i].text)));
  for (std::size_t t = 0; t < tail; ++t) queue->keys.push_back(before->keys[m - tail + t]);

  // The kept rows before the edit that the new rows name, looked up in an
  // index of the new rows alone.
  if (head > 0 && mid_end > head) {
    TaskTextIndex fresh;
    for (std::size_t i = head; i < mid_end; ++i) fresh.add(queue->keys[i]);
    for (std::size_t j = 0; j < head; ++j)
      for (const std::size_t t : fresh.matching(queue->keys[j], true))
        queue->earlier[head + t].push_back(static_cast<std::uint32_t>(j));
  }
  TaskTextIndex held;  // the new rows, each compared with those before it
  for (std::size_t i = head; i < mid_end; ++i) {
    for (const std::size_t t : held.matching(queue->keys[i]))
      queue->earlier[i].push_back(static_cast<std::uint32_t>(head + t));
    held.add(queue->keys[i]);
  }
  // The kept rows after the edit: their old names, renumbered, with the
  // edited rows gone and the new rows they name put in between.
  for (std::size_t t = 0; t < tail; ++t) {
    const std::size_t i = mid_end + t;
    std::vector<std::uint32_t>& out = queue->earlier[i];
    const std::vector<std::uint32_t>& was = before->earlier[m - tail + t];
    auto at = was.begin();
    for (; at != was.end() && *at < head; ++at) out.push_back(*at);
    for (const std::size_t k : held.matching(queue->keys[i])) out.push_back(static_cast<std::uint32_t>(head + k));
    for (; at != was.end(); ++at)
      if (*at >= m - tail) out.push_back(static_cast<std::uint32_t>(*at - (m - tail) + mid_end));
  }
  queue->rows = std::move(rows);
  queue->board_order = board_order_of(queue->rows);
  return queue;
}

void add_unstarted(LiveWork& work, const StatusFile& board, const OffBoardInputs& in, const fs::path& hq,
                   std::int64_t now) {
  const auto on_board = [&](std::uint32_t pid) {
    for (const auto& [key, team] : board.teams)
      if (team.live)
        for (const auto& [k, s] : *team.live)
          if (s.pid == pid) return true;
    return false;
  };
  const auto team_state_row = [&](WorkRow& row, const std::string& team, const std::string& text) {
    if (!row.project)
      if (!(row.project = dispatch_project(board, team, text))) row.project = team_project(work.rows, team);
  };

  // 1. Runs that left the status board but whose process is still there.
  std::vector<std::uint32_t> finishing;
  for (const auto& run : in.runs) {
    if (on_board(run.pid)) continue;
    const std::string& title = run_title(run);
    const bool holds_lock = pid_listed(in.lock_holders, run.pid);
    const bool agent_running = pid_listed(in.dispatch_pids, run.pid);
    const core::StatusEvent* report = nullptr;
    std::int64_t report_at = 0;
    for (const auto& e : board.events) {
      if (e.event != "report" || e.text.value_or("") != title) continue;
      if (run.team && e.team != *run.team) continue;
      const auto at = core::parse_utc_stamp(e.ts);
      if (!at || (run.started && *at < *run.started - kStartSlackSecs)) continue;
      if (!report || *at > report_at) report = &e, report_at = *at;
    }
    const std::string team = run.team ? *run.team : (report ? report->team : std::string());
    if (!report) {
      if (!(holds_lock || agent_running) || !run.started || now - *run.started < kFinishingAfterSecs) continue;
      WorkRow row = new_work_row(team, std::nullopt, strip_brief_word(title), core::CardState::finishing);
      team_state_row(row, team, title);
      row.since = core::utc_stamp(*run.started);
      row.elapsed_secs = non_negative(now - *run.started);
      row.pid = run.pid;
      row.holds_lock = holds_lock;
      row.agent_running = agent_running;
      row.busy = agent_running;
      work.rows.push_back(std::move(row));
      finishing.push_back(run.pid);
      lower_team_state(work, team, core::CardState::finishing);
      continue;
    }
    const auto candidate = trimmed_or_none(report->report.value_or(""));
    const std::string ended = core::utc_stamp(report_at);
    auto ended_row = std::find_if(work.rows.begin(), work.rows.end(), [&](const WorkRow& r) {
      return r.team == report->team &&
             (r.state == core::CardState::held || r.state == core::CardState::died || r.state == core::CardState::done) && r.ended_at &&
             core::parse_utc_stamp(*r.ended_at) == report_at;
    });
    const bool has_ended = ended_row != work.rows.end();
    if (!candidate && !holds_lock && !agent_running && (now - report_at < DONE_FOR_SECS + 1 || has_ended)) continue;
    WorkRow row;
    if (has_ended) {
      row = std::move(*ended_row);
      work.rows.erase(ended_row);
    } else {
      row = new_work_row(report->team, std::nullopt, strip_brief_word(title), core::CardState::finishing);
      row.project = dispatch_project(board, report->team, title);
      if (!row.project) row.project = team_project(work.rows, report->team);
    }
    row.state = core::CardState::finishing;
    row.since = run.started ? std::optional(core::utc_stamp(*run.started)) : std::nullopt;
    if (run.started) row.elapsed_secs = non_negative(now - *run.started);
    row.ended_at = ended;
    if (!row.last_report) row.last_report = candidate;
    row.pid = run.pid;
    row.holds_lock = holds_lock;
    row.agent_running = agent_running;
    row.busy = agent_running || landing_is_busy(report_at, now);
    lower_team_state(work, row.team, core::CardState::finishing);
    work.rows.push_back(std::move(row));
    finishing.push_back(run.pid);
  }
  sort_work_rows(work.rows);

  const TaskTies ties(board.events, in.runs);
  static const DispatchedQueue kNoRows;
  const DispatchedQueue& queue = in.dispatched ? *in.dispatched : kNoRows;

  // 2. Live runs that have not started yet.
  std::vector<FloorHold> holds;
  for (const auto& wait : in.floor_waits) holds.push_back(floor_hold(wait));
  for (const auto& run : in.runs) {
    if (on_board(run.pid) || pid_listed(finishing, run.pid)) continue;
    const std::string& title = run_title(run);
    if (!title.empty() &&
        std::any_of(board.events.begin(), board.events.end(), [&](const core::StatusEvent& e) {
          if (e.event != "dispatch" || e.text.value_or("") != title) return false;
          const auto at = core::parse_utc_stamp(e.ts);
          return at && (!run.started || *at >= *run.started - kStartSlackSecs);
        }))
      continue;
    const std::optional<std::string> queue_text = taken_row(run);
    std::string task = strip_brief_word(title);
    if (task.empty()) task = queue_text.value_or("");
    const auto ticket = std::find_if(in.tickets.begin(), in.tickets.end(),
                                     [&](const WaitTicket& t) { return t.pid == run.pid; });
    const bool has_ticket = ticket != in.tickets.end();
    const std::string team = run.team ? *run.team : has_ticket ? ticket->team : std::string();
    WorkRow row = new_work_row(team, std::nullopt, std::move(task), core::CardState::waiting);
    std::optional<std::uint32_t> line_holder;
    if (has_ticket) {
      row.waiting_on = ticket->repo;
      row.place_in_line = ticket->place;
      row.line_len = ticket->line_len;
    } else {
      const std::int64_t minute = run.started ? (*run.started / 60) * 60 : INT64_MIN;
      const FloorHold* newest = nullptr;
      for (const auto& h : holds) {
        if ((run.team && h.team != *run.team) || h.stamp < minute) continue;
        if (!newest || h.stamp >= newest->stamp) newest = &h;
      }
      if (newest && !newest->repo.empty()) {
        row.waiting_on = newest->repo;
        line_holder = newest->holder;
      }
    }
    if (run.started) {
      row.since = core::utc_stamp(*run.started);
      row.elapsed_secs = non_negative(now - *run.started);
    }
    row.pid = run.pid;
    if (row.waiting_on) {
      std::optional<std::uint32_t> holder;
      const fs::path pid_file = hq / "Log" / ".dispatch-state" / ("repo-" + repo_lock_key(*row.waiting_on) + ".lock.d") / "pid";
      if (const auto text = core::read_file_head(pid_file, 64))
        if (const auto pid = parse_u32(core::trim_text(*text)); pid && pid_alive(*pid, false, 0) == PidLife::alive)
          holder = pid;
      if (!holder && line_holder && pid_alive(*line_holder, false, 0) == PidLife::alive) holder = line_holder;
      if (holder && *holder != run.pid) {
        row.behind_pid = *holder;
        const auto holder_run = std::find_if(in.runs.begin(), in.runs.end(),
                                             [&](const LiveRun& r) { return r.pid == *holder; });
        const LiveSession* session = live_session_of(board, *holder);
        const std::size_t items = holder_run != in.runs.end() ? batch_items(*holder_run).size() : 0;
        if (items >= 2)
          row.behind_task = fmt::format("a batch of {} requests", items);
        else if (session)
          row.behind_task = trimmed_or_none(strip_brief_word(session->task));
        else if (holder_run != in.runs.end())
          row.behind_task = trimmed_or_none(strip_brief_word(run_title(*holder_run)));
        row.behind_stalled = session && session->origin == "dispatch" && session->stalled;
      }
    }
    if (queue_text) {
      const TaskKeyPieces key = task_key_pieces(task_text_key(*queue_text));
      std::optional<std::string> from;
      for (std::size_t i = 0; i < queue.rows.size(); ++i)
        if (same_task_key(queue.keys[i].key, key.key)) {
          from = queue.rows[i].added;
          break;
        }
      if (!from && run.started) from = core::utc_stamp(*run.started);
      if (auto report = ties.landed_since(key, ties.runs_matching(key), from)) {
        row.last_report = std::move(report);
        row.note = "a report for this request already landed; this run will do it again";
      }
    }
    lower_team_state(work, team, core::CardState::waiting);
    work.rows.push_back(std::move(row));
  }

  // 3. Queue rows that say dispatched while no run stands for them.
  const std::shared_ptr<const std::vector<QueueRowMade>> made_of =
      in.dispatched ? kept_queue_rows_made(work.rows, in.runs, board.events, ties, in.dispatched)
                    : std::make_shared<const std::vector<QueueRowMade>>();
  const std::vector<QueueRowMade>& made = *made_of;
  // Room for every row first: the new rows are made in place.
  work.rows.reserve(work.rows.size() + queue.rows.size());
  // A board of many rows moves each row as few times as it can: the rows of
  // later states are set aside, and the new ones are made in their places,
  // in the order sorting gives them.
  const auto later_at = std::stable_partition(work.rows.begin(), work.rows.end(), [](const WorkRow& r) {
    return row_rank(r) <= static_cast<int>(core::CardState::checking);
  });
  std::vector<WorkRow> later(std::make_move_iterator(later_at), std::make_move_iterator(work.rows.end()));
  work.rows.erase(later_at, work.rows.end());
  const bool ordered = queue.board_order.size() == queue.rows.size();
  for (std::size_t k = 0; k < queue.rows.size(); ++k) {
    const std::size_t i = ordered ? queue.board_order[k] : k;
    const QueueRowMade& m = made[i];
    if (!m.made) continue;
    const DispatchedRow& q = queue.rows[i];
    WorkRow& row = work.rows.emplace_back();
    row.team = q.team.value_or("");
    row.project = q.project;
    row.task = q.text;
    row.state = core::CardState::checking;
    row.since = q.added;
    if (q.added)
      if (const auto at = core::parse_loose_stamp(*q.added)) row.elapsed_secs = non_negative(now - *at);
    const LiveRun* run = m.run ? &in.runs[*m.run] : nullptr;
    if (run) row.pid = run->pid;
    if (m.report) {
      row.last_report = m.report;
      row.note = "its report landed, but the queue row was never closed";
    } else if (run) {
      row.note = fmt::format("its run (pid {}) is alive but has no session on the status board", run->pid);
    } else {
      row.note = "the queue says dispatched, but no run of it is alive";
    }
  }
  work.rows.insert(work.rows.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
  sort_work_rows(work.rows);

  // 4. Runs that wait for a free run slot.
  for (auto& row : work.rows) {
    if (row.state != core::CardState::waiting || row.waiting_on || row.place_in_line || !row.pid) continue;
    const auto run = std::find_if(in.runs.begin(), in.runs.end(),
                                  [&](const LiveRun& r) { return r.pid == *row.pid; });
    if (run == in.runs.end()) continue;
    const std::int64_t minute = run->started ? (*run->started / 60) * 60 : INT64_MIN;
    const DrainCapacityWait* newest = nullptr;
    for (const auto& s : in.capacity_waits) {
      if (!capacity_wait_matches(run->team, row.task, minute, s)) continue;
      if (!newest || s.at >= newest->at) newest = &s;
    }
    if (newest) row.slot_cap = newest->cap;
  }
}

}  // namespace tamlix::reports
