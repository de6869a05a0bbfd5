#include "reports/runs_off_board.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"
#include "reports/team_liveness.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

using core::parse_u32;

constexpr std::int64_t kFinishingAfterSecs = 121;
constexpr std::int64_t kStartSlackSecs = 2;

std::vector<std::string> file_lines(const fs::path& file, std::size_t limit = 65536) {
  std::vector<std::string> lines;
  const auto text = core::read_file_head(file, limit);
  if (!text) return lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string line(rest.substr(0, nl));
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

// The number between `prefix` and `suffix` of a file name.
std::optional<std::uint32_t> numbered(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
    return std::nullopt;
  return parse_u32(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool alive_started_by(std::uint32_t pid, const std::string& recorded) {
  const auto start = parse_process_start(recorded);
  return pid_alive(pid, start.has_value(), start.value_or(0)) == PidLife::alive;
}

std::string letters_digits(std::string_view text) {
  std::string out;
  for (const char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    else if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
  return out;
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::optional<std::int64_t> parse(std::string_view stamp) { return core::parse_utc_stamp(stamp); }

std::uint64_t non_negative(std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0)); }

void lower_team_state(LiveWork& work, const std::string& team, CardState at_most) {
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

std::optional<FloorHold> floor_hold(std::string_view line) {
  const auto wait = drain_floor_line(line);
  if (!wait) return std::nullopt;
  std::string_view rest = std::string_view(wait->text).substr(std::strlen("another floor holds"));
  rest = core::trim_text(rest);
  FloorHold out{wait->team, {}, std::nullopt, wait->stamp};
  const auto at = rest.rfind(" (pid ");
  if (at != std::string_view::npos) {
    std::string_view num = rest.substr(at + 6);
    if (const auto close = num.find(')'); close != std::string_view::npos) out.holder = parse_u32(num.substr(0, close));
    rest = rest.substr(0, at);
  }
  out.repo = std::string(core::trim_text(rest));
  return out;
}

struct SlotLine {
  std::string team;
  std::uint32_t cap = 0;
  std::int64_t stamp = 0;
};

// "{team} waiting: {N} dispatches already running (HQ_MAX_RUNS)..."
std::optional<SlotLine> drain_waiting_line(std::string_view line) {
  const auto bar = line.find(" | ");
  if (bar == std::string_view::npos) return std::nullopt;
  const auto at = parse_local_minute(core::trim_text(line.substr(0, bar)));
  if (!at) return std::nullopt;
  const std::string_view rest = line.substr(bar + 3);
  const auto w = rest.find(" waiting: ");
  if (w == std::string_view::npos || w == 0) return std::nullopt;
  std::string_view after = rest.substr(w + 10);
  std::size_t digits = 0;
  while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
  const auto n = parse_u32(after.substr(0, digits));
  if (!n || !after.substr(digits).starts_with(" dispatches already running (HQ_MAX_RUNS)")) return std::nullopt;
  return SlotLine{std::string(rest.substr(0, w)), *n, *at};
}

}  // namespace

std::optional<std::int64_t> parse_process_start(std::string_view text) {
  text = core::trim_text(text);
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::tm tm{};
  const std::string s(text);
  const char* end = ::strptime(s.c_str(), "%a %b %d %H:%M:%S %Y", &tm);
  if (!end || *end != '\0') return std::nullopt;
  const std::int64_t wall = core::days_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                                  static_cast<unsigned>(tm.tm_mday)) * 86400 +
                            tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return core::local_wall_to_unix(wall);
}

std::vector<LiveDispatchRun> run_queue_files(const fs::path& hq) {
  const fs::path dir = hq / "Log" / ".dispatch";
  std::vector<LiveDispatchRun> runs;
  for (const auto& name : folder_names(dir)) {
    const auto pid = numbered(name, "req-", ".txt");
    if (!pid || *pid == 0) continue;
    const auto lines = file_lines(dir / name);
    if (lines.size() < 3 || parse_u32(core::trim_text(lines[0])) != pid) continue;
    if (!alive_started_by(*pid, lines[1])) continue;
    LiveDispatchRun run;
    run.pid = *pid;
    run.start = parse_process_start(lines[1]);
    run.request = lines[2];
    for (std::size_t i = 3; i < lines.size(); ++i)
      if (!core::trim_text(lines[i]).empty()) run.batch_items.push_back(lines[i]);
    if (run.batch_items.size() < 2) run.batch_items.clear();
    const auto queue = file_lines(dir / ("run-" + std::to_string(*pid) + ".queue"));
    if (queue.size() >= 2 && parse_u32(core::trim_text(queue[0])) == pid)
      for (std::size_t i = 2; i < queue.size(); ++i)
        if (!core::trim_text(queue[i]).empty()) run.queue_rows.push_back(queue[i]);
    if (!run.queue_rows.empty()) run.queue_text = run.queue_rows.front();
    runs.push_back(std::move(run));
  }
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return runs;
}

std::vector<std::uint32_t> repo_lock_holders(const fs::path& hq) {
  const fs::path dir = hq / "Log" / ".dispatch-state";
  std::vector<std::uint32_t> pids;
  for (const auto& name : folder_names(dir)) {
    if (!name.starts_with("repo-") || !name.ends_with(".lock.d")) continue;
    const auto text = core::read_file_head(dir / name / "pid", 64);
    if (!text) continue;
    if (const auto pid = parse_u32(core::trim_text(*text))) pids.push_back(*pid);
  }
  return pids;
}

std::vector<std::uint32_t> live_dispatch_pid_files(const fs::path& hq) {
  const fs::path dir = hq / "Log" / ".dispatch";
  std::vector<std::uint32_t> pids;
  for (const auto& name : folder_names(dir)) {
    const auto n = numbered(name, "dispatch-", ".pid");
    if (!n) continue;
    const auto lines = file_lines(dir / name, 4096);
    if (lines.empty()) continue;
    const auto agent = parse_u32(core::trim_text(lines[0]));
    if (!agent || *agent == 0) continue;
    if (alive_started_by(*agent, lines.size() > 1 ? lines[1] : "")) pids.push_back(*n);
  }
  return pids;
}

std::string repo_lock_key(std::string_view repo) {
  std::string p;
  for (const char c : repo)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') p.push_back(c);
  while (p.find("//") != std::string::npos) p = core::replace_all(p, "//", "/");
  while (p.find("/./") != std::string::npos) p = core::replace_all(p, "/./", "/");
  if (p.ends_with("/.")) p.resize(p.size() - 2);
  if (p.ends_with('/') && p != "/") p.pop_back();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(p.data(), p.size(), digest, &len, EVP_sha1(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len && out.size() < 12; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out.substr(0, 12);
}

bool same_task_text(std::string_view a, std::string_view b) {
  const std::string x = letters_digits(a), y = letters_digits(b);
  if (x.size() < 12 || y.size() < 12) return false;
  if (x == y) return true;
  const std::string& shorter = x.size() <= y.size() ? x : y;
  const std::string& longer = x.size() <= y.size() ? y : x;
  const std::string head = shorter.substr(0, 80);
  if (longer.starts_with(head)) return true;
  // A long shared part: the first 40 of one inside the other.
  return shorter.size() >= 40 && longer.find(shorter.substr(0, 40)) != std::string::npos;
}

bool row_matches_text(const LiveDispatchRun& run, std::string_view text) {
  if (same_task_text(run.request, text)) return true;
  if (run.queue_text && same_task_text(*run.queue_text, text)) return true;
  return std::any_of(run.batch_items.begin(), run.batch_items.end(),
                     [&](const std::string& item) { return same_task_text(item, text); });
}

std::optional<std::string> report_event_answers(const StatusEvent& event, std::string_view request,
                                                const std::vector<LiveDispatchRun>& runs) {
  if (event.event != "report") return std::nullopt;
  auto path = trimmed_or_none(event.report.value_or(""));
  if (!path) return std::nullopt;
  const std::string text = event.text.value_or("");
  if (core::trim_text(text) == core::trim_text(request) || same_task_text(text, request)) return path;
  for (const auto& run : runs) {
    if (run.batch_items.size() < 2 || !same_task_text(run.request, text)) continue;
    for (const auto& item : run.batch_items)
      if (same_task_text(item, request)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> landed_report_since(std::string_view request, const std::optional<std::string>& since,
                                               const std::vector<StatusEvent>& events,
                                               const std::vector<LiveDispatchRun>& runs) {
  const std::optional<std::int64_t> from = since ? parse(*since) : std::nullopt;
  std::optional<std::string> best;
  std::int64_t best_at = 0;
  for (const auto& e : events) {
    if (e.event != "report") continue;
    const auto at = parse(e.ts);
    if (!at || (from && *at < *from)) continue;
    auto path = report_event_answers(e, request, runs);
    if (!path) continue;
    if (!best || *at >= best_at) best = std::move(path), best_at = *at;
  }
  return best;
}

bool row_accounts_for_queue_text(const WorkRow& row, std::string_view text, const std::vector<LiveDispatchRun>& runs) {
  if (row.pid)
    for (const auto& run : runs)
      if (run.pid == *row.pid && row_matches_text(run, text)) return true;
  if (same_task_text(text, row.task)) return true;
  return std::any_of(runs.begin(), runs.end(), [&](const LiveDispatchRun& run) {
    return row_matches_text(run, text) && strip_brief_word(run.request) == row.task;
  });
}

bool landing_is_busy(std::int64_t report_at, std::int64_t now) { return now - report_at < DONE_FOR_SECS + 1; }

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
    const bool holds_lock = contains(in.lock_holders, run.pid);
    const bool agent_running = contains(in.dispatch_pids, run.pid);
    const StatusEvent* report = nullptr;
    std::int64_t report_at = 0;
    for (const auto& e : board.events) {
      if (e.event != "report" || e.text.value_or("") != run.request) continue;
      if (run.team && e.team != *run.team) continue;
      const auto at = parse(e.ts);
      if (!at || (run.start && *at < *run.start - kStartSlackSecs)) continue;
      if (!report || *at > report_at) report = &e, report_at = *at;
    }
    const std::string team = run.team ? *run.team : (report ? report->team : std::string());
    if (!report) {
      if (!(holds_lock || agent_running) || !run.start || now - *run.start < kFinishingAfterSecs) continue;
      WorkRow row = new_work_row(team, std::nullopt, strip_brief_word(run.request), CardState::finishing);
      team_state_row(row, team, run.request);
      row.since = core::utc_stamp(*run.start);
      row.elapsed_secs = non_negative(now - *run.start);
      row.pid = run.pid;
      row.holds_lock = holds_lock;
      row.agent_running = agent_running;
      row.busy = agent_running;
      work.rows.push_back(std::move(row));
      finishing.push_back(run.pid);
      lower_team_state(work, team, CardState::finishing);
      continue;
    }
    const auto candidate = trimmed_or_none(report->report.value_or(""));
    const std::string ended = core::utc_stamp(report_at);
    auto ended_row = std::find_if(work.rows.begin(), work.rows.end(), [&](const WorkRow& r) {
      return r.team == report->team &&
             (r.state == CardState::held || r.state == CardState::died || r.state == CardState::done) && r.ended_at &&
             parse(*r.ended_at) == report_at;
    });
    const bool has_ended = ended_row != work.rows.end();
    if (!candidate && !holds_lock && !agent_running && (now - report_at < DONE_FOR_SECS + 1 || has_ended)) continue;
    WorkRow row;
    if (has_ended) {
      row = std::move(*ended_row);
      work.rows.erase(ended_row);
    } else {
      row = new_work_row(report->team, std::nullopt, strip_brief_word(run.request), CardState::finishing);
      row.project = dispatch_project(board, report->team, run.request);
      if (!row.project) row.project = team_project(work.rows, report->team);
    }
    row.state = CardState::finishing;
    row.since = run.start ? std::optional(core::utc_stamp(*run.start)) : std::nullopt;
    if (run.start) row.elapsed_secs = non_negative(now - *run.start);
    row.ended_at = ended;
    if (!row.last_report) row.last_report = candidate;
    row.pid = run.pid;
    row.holds_lock = holds_lock;
    row.agent_running = agent_running;
    row.busy = agent_running || landing_is_busy(report_at, now);
    lower_team_state(work, row.team, CardState::finishing);
    work.rows.push_back(std::move(row));
    finishing.push_back(run.pid);
  }
  sort_work_rows(work.rows);

  // 2. Live runs that have not started yet.
  std::vector<FloorHold> holds;
  for (const auto& line : in.drain_lines)
    if (auto h = floor_hold(line)) holds.push_back(std::move(*h));
  for (const auto& run : in.runs) {
    if (on_board(run.pid) || contains(finishing, run.pid)) continue;
    if (!run.request.empty() &&
        std::any_of(board.events.begin(), board.events.end(), [&](const StatusEvent& e) {
          if (e.event != "dispatch" || e.text.value_or("") != run.request) return false;
          const auto at = parse(e.ts);
          return at && (!run.start || *at >= *run.start - kStartSlackSecs);
        }))
      continue;
    std::string task = strip_brief_word(run.request);
    if (task.empty()) task = run.queue_text.value_or("");
    const std::string team = run.team.value_or("");
    WorkRow row = new_work_row(team, std::nullopt, std::move(task), CardState::waiting);
    std::optional<std::uint32_t> line_holder;
    const std::int64_t minute = run.start ? (*run.start / 60) * 60 : INT64_MIN;
    const FloorHold* newest = nullptr;
    for (const auto& h : holds) {
      if ((run.team && h.team != *run.team) || h.stamp < minute) continue;
      if (!newest || h.stamp >= newest->stamp) newest = &h;
    }
    if (newest && !newest->repo.empty()) {
      row.waiting_on = newest->repo;
      line_holder = newest->holder;
    }
    if (run.start) {
      row.since = core::utc_stamp(*run.start);
      row.elapsed_secs = non_negative(now - *run.start);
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
                                             [&](const LiveDispatchRun& r) { return r.pid == *holder; });
        const LiveSession* session = live_session_of(board, *holder);
        if (holder_run != in.runs.end() && holder_run->batch_items.size() >= 2)
          row.behind_task = fmt::format("a batch of {} requests", holder_run->batch_items.size());
        else if (session)
          row.behind_task = trimmed_or_none(strip_brief_word(session->task));
        else if (holder_run != in.runs.end())
          row.behind_task = trimmed_or_none(strip_brief_word(holder_run->request));
        row.behind_stalled = session && session->origin == "dispatch" && session->stalled;
      }
    }
    if (run.queue_text) {
      std::optional<std::string> from;
      for (const auto& q : in.dispatched)
        if (same_task_text(q.text, *run.queue_text)) {
          from = q.added;
          break;
        }
      if (!from && run.start) from = core::utc_stamp(*run.start);
      if (auto report = landed_report_since(*run.queue_text, from, board.events, in.runs)) {
        row.last_report = std::move(report);
        row.note = "a report for this request already landed; this run will do it again";
      }
    }
    lower_team_state(work, team, CardState::waiting);
    work.rows.push_back(std::move(row));
  }

  // 3. Queue rows that say dispatched while no run stands for them.
  for (const auto& q : in.dispatched) {
    if (std::any_of(work.rows.begin(), work.rows.end(),
                    [&](const WorkRow& r) { return row_accounts_for_queue_text(r, q.text, in.runs); }))
      continue;
    WorkRow row = new_work_row(q.team.value_or(""), q.project, q.text, CardState::checking);
    row.since = q.added;
    if (q.added)
      if (const auto at = core::parse_loose_stamp(*q.added)) row.elapsed_secs = non_negative(now - *at);
    const auto run = std::find_if(in.runs.begin(), in.runs.end(),
                                  [&](const LiveDispatchRun& r) { return row_matches_text(r, q.text); });
    if (run != in.runs.end()) row.pid = run->pid;
    if (auto report = landed_report_since(q.text, q.added, board.events, in.runs)) {
      row.last_report = std::move(report);
      row.note = "its report landed, but the queue row was never closed";
    } else if (run != in.runs.end()) {
      row.note = fmt::format("its run (pid {}) is alive but has no session on the status board", run->pid);
    } else {
      row.note = "the queue says dispatched, but no run of it is alive";
    }
    work.rows.push_back(std::move(row));
  }
  sort_work_rows(work.rows);

  // 4. Runs that wait for a free run slot.
  std::vector<SlotLine> slots;
  for (const auto& line : in.drain_lines)
    if (auto s = drain_waiting_line(line)) slots.push_back(std::move(*s));
  for (auto& row : work.rows) {
    if (row.state != CardState::waiting || row.waiting_on || row.place_in_line || !row.pid) continue;
    const auto run = std::find_if(in.runs.begin(), in.runs.end(),
                                  [&](const LiveDispatchRun& r) { return r.pid == *row.pid; });
    if (run == in.runs.end()) continue;
    const std::int64_t minute = run->start ? (*run->start / 60) * 60 : INT64_MIN;
    const SlotLine* newest = nullptr;
    for (const auto& s : slots) {
      if ((run->team && s.team != *run->team) || s.stamp < minute) continue;
      if (!newest || s.stamp >= newest->stamp) newest = &s;
    }
    if (newest) row.slot_cap = newest->cap;
  }
}

}  // namespace tamlix::reports
