/*
 * Builds the work rows and per-team summaries from the board, its events and the lines of the
 * drain log. For each team the liveness verdict comes first, then rows for live, unsettled,
 * reported and ended runs, and last the progress note, which needs all those rows and their time
 * spans in place. Rows and spans grow together under one index until the rows are moved out and
 * sorted. Projects that no run names can afterwards be assigned by time, as a separate step over
 * the finished rows.
 */
#include "reports/team_rows.hpp"

#include <algorithm>
#include <charconv>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

using core::parse_u32;

constexpr std::int64_t kPausedAfterSecs = 181;
constexpr std::int64_t kWaitingLineSecs = 3600;
// Used both as tolerance for event stamps slightly ahead of `now` and as extra time after a run's
// end in which a project signal still counts for it.
constexpr std::int64_t kFutureSecs = 60;
constexpr std::int64_t kDiedMatchSecs = 120;
constexpr std::string_view kDiedPrefix = "died without a report: ";

constexpr std::string_view kDiedEventWords = "its process was gone and it never wrote a report";
constexpr std::string_view kFailedWords = "it failed before it wrote a report";
constexpr std::string_view kInterruptedDiskWords =
    "it ended without a report while the disk was full (Log/.disk-full); HQ holds its work until there is room";
constexpr std::string_view kInterruptedWords =
    "it was interrupted before it wrote a report (dispatch.sh's exit trap closed it)";
constexpr std::string_view kVanishedDiskWords =
    "its process is gone with no report while the disk is full (Log/.disk-full); HQ holds its work until there is room";
constexpr std::string_view kVanishedWords =
    "its process is gone and it never reached team-end: no report, no died event";

// A missing stamp never hides a present one; the result is empty only when both are missing.
std::optional<std::int64_t> later(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// Both ends count: with `now` at 10000, a stamp of 10060 is inside the window and 10061 is not.
bool within_window(std::int64_t at, std::int64_t now) { return now - DONE_FOR_SECS <= at && at <= now + kFutureSecs; }

bool is_ended(core::CardState s) { return s == core::CardState::held || s == core::CardState::died || s == core::CardState::done; }

std::string event_text(const core::StatusEvent& e) { return e.text.value_or(""); }

std::string without_died_prefix(std::string_view text) {
  if (text.starts_with(kDiedPrefix)) text.remove_prefix(kDiedPrefix.size());
  return std::string(text);
}

// The pieces are views into `text`, which must outlive them. No piece is ever empty, so callers
// may take its first character without a check.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool is_live_state(core::CardState s) { return !is_ended(s); }

// Rows must be added through here, so that `spans[i]` keeps describing `rows[i]`. The returned
// reference holds only until the next row is added, as the vector may move.
WorkRow& add_row(TeamRowsOut& out, WorkRow row, std::optional<std::int64_t> start, std::int64_t end) {
  out.rows.push_back(std::move(row));
  out.spans.push_back({start, end});
  return out.rows.back();
}

}  // namespace

std::vector<std::string> drain_tail_lines(const fs::path& hq, std::size_t max_bytes) {
  auto tail = core::read_regular_tail(core::below(hq) / "Log" / "DRAIN.md", max_bytes);
  // An unreadable log and an absent one both give an empty list, so callers cannot tell them
  // apart.
  if (!tail || !*tail) return {};
  const std::string_view view = core::whole_lines(**tail);
  const std::string text = core::lossy_utf8(view);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty lines are kept and a carriage return before the newline is dropped: "a\r\n\nb" gives
  // "a", "" and "b". A final newline adds no empty line after it.
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    start = nl + 1;
  }
  return lines;
}

std::optional<DiskFull> disk_full_marker(const fs::path& hq) {
  const fs::path file = hq / "Log" / ".disk-full";
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link still counts as a marker.
  if (!fs::exists(fs::symlink_status(file, ec)) || ec) return std::nullopt;
  // The marker's existence is what matters: if its text cannot be read, the result is still a
  // DiskFull, with neither time nor free space filled in.
  const std::string text = core::read_file_head(file, 4096).value_or("");
  const std::string_view first = std::string_view(text).substr(0, text.find('\n'));
  const auto ws = words(first);
  DiskFull out;
  if (!ws.empty() && core::parse_utc_stamp(ws.front())) out.since = std::string(ws.front());
  // Takes the word just before the first "free" that follows a digit-led word: "1.2G free" gives
  // "1.2G", while in "1.2 GB free" the word before is "GB" and nothing is taken.
  for (std::size_t i = 1; i < ws.size(); ++i)
    if (ws[i] == "free" && ws[i - 1].front() >= '0' && ws[i - 1].front() <= '9') {
      out.free = std::string(ws[i - 1]);
      break;
    }
  return out;
}

// Blank text counts as absent, so callers need only one test for "nothing there".
std::optional<std::string> trimmed_or_none(std::string_view text) {
  const auto t = core::trim_text(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> event_report(const core::StatusEvent& e) {
  auto path = trimmed_or_none(e.report.value_or(""));
  // "-" is how kits before the failed event wrote a run that left no report.
  if (path && *path == "-") return std::nullopt;
  return path;
}

// Finds the log line nearest in time to an event, before or after it, for exactly the same team
// and task. A gap of 120 seconds still matches and 121 does not; of two equally near lines the
// first in the list wins. The pointer leads into `lines`, so the list must outlive its use.
const DrainDeath* drain_died_match(const std::vector<DrainDeath>& lines, std::string_view team,
                                      std::string_view task, std::int64_t at) {
  const DrainDeath* best = nullptr;
  std::int64_t best_gap = 0;
  for (const auto& line : lines) {
    if (line.team != team || line.task != task) continue;
    const std::int64_t gap = line.at > at ? line.at - at : at - line.at;
    if (gap > kDiedMatchSecs) continue;
    if (!best || gap < best_gap) best = &line, best_gap = gap;
  }
  return best;
}

// Without a dispatch the row has no project, start or elapsed time, and its empty span start keeps
// progress from landing on it. `held` chooses the held card over the died one; the callers set it
// when a full disk explains the ending.
void ended_run_row(TeamRowsOut& out, std::string_view team, const core::StatusEvent* dispatch, std::string_view task,
                   std::int64_t end, std::string_view died_how, std::string died_reason,
                   std::optional<std::uint32_t> pid, bool held) {
  WorkRow row = new_work_row(std::string(team), dispatch ? trimmed_or_none(dispatch->project.value_or("")) : std::nullopt,
                             strip_brief_word(task), held ? core::CardState::held : core::CardState::died);
  const std::optional<std::int64_t> start = dispatch ? core::parse_utc_stamp(dispatch->ts) : std::nullopt;
  if (start) {
    row.since = core::utc_stamp(*start);
    row.elapsed_secs = non_negative(end - *start);
  }
  row.ended_at = core::utc_stamp(end);
  row.pid = pid;
  row.died_reason = std::move(died_reason);
  row.died_how = std::string(died_how);
  add_row(out, std::move(row), start, end);
}

void team_run_rows(TeamRowsOut& out, const std::string& key, const TeamStatus& team, const TeamLiveness& liveness,
                   const std::vector<core::StatusEvent>& events, const std::vector<DrainFloorWait>& waiting,
                   const std::vector<DrainDeath>& died, bool disk_marker, std::int64_t now,
                   const std::vector<std::uint32_t>& family) {
  // Rows of earlier teams lie before this index; the progress search at the end starts here so
  // that it cannot touch them.
  const std::size_t first_row = out.rows.size();
  const auto heartbeat = core::parse_utc_stamp(team.heartbeat);
  const bool hq_team = key == "HQ";

  // Live runs.
  if (team.live) {
    // Only the exact origin counts, so an entry with an empty origin is treated like a hook's
    // session in this section.
    const bool has_dispatch = std::any_of(liveness.alive.begin(), liveness.alive.end(),
                                          [](const LiveSession* s) { return s->origin == "dispatch"; });
    for (const LiveSession* s : liveness.alive) {
      const bool dispatch = s->origin == "dispatch";
      // Other sessions get no card while this team has a live dispatch, or when their process
      // descends from a dispatch of any team; otherwise one run could show twice.
      if (!dispatch && (has_dispatch || std::find(family.begin(), family.end(), s->pid) != family.end())) continue;
      std::string task = strip_brief_word(s->task);
      auto project = trimmed_or_none(s->project);
      // A session with neither task nor project has nothing to show; its team can still count as
      // working in the summary.
      if (task.empty() && !project) continue;
      const auto start = core::parse_utc_stamp(s->since);
      // For a dispatch, `seen` is left out as a sign of life: only its start and the team
      // heartbeat can keep it from looking paused. Other sessions count the later of both their
      // stamps.
      auto sign = dispatch ? core::parse_utc_stamp(s->since) : later(core::parse_utc_stamp(s->since), core::parse_utc_stamp(s->seen));
      sign = later(sign, heartbeat);
      // A sign in the future is clamped to zero, which also keeps the later cast to an unsigned
      // age valid.
      const std::optional<std::int64_t> quiet =
          sign ? std::optional<std::int64_t>(std::max<std::int64_t>(now - *sign, 0)) : std::nullopt;
      core::CardState state = core::CardState::working;
      // Stalled takes precedence over paused. A dispatch quiet for 180 seconds is still working
      // and at 181 it is paused; with no parsable stamp it cannot be paused, and sessions that are
      // no dispatch stay working.
      if (dispatch && s->stalled) state = core::CardState::stalled;
      else if (dispatch && quiet && *quiet >= kPausedAfterSecs) state = core::CardState::paused;
      WorkRow row = new_work_row(key, std::move(project), std::move(task), state);
      if (state == core::CardState::paused) {
        const DrainFloorWait* best = nullptr;
        for (const auto& line : waiting) {
          if (line.team != key) continue;
          // The start is rounded down to its minute, so a line stamped only to the minute is not
          // taken for older than the run: a run begun at 125 accepts a line at 120. Lines over an
          // hour old are dropped next, and the newest of the rest gives the reason.
          if (start && line.at < (*start / 60) * 60) continue;
          if (line.at < now - kWaitingLineSecs) continue;
          if (!best || line.at >= best->at) best = &line;
        }
        if (best) row.paused_reason = best->text;
      }
      if (start) {
        row.since = core::utc_stamp(*start);
        row.elapsed_secs = non_negative(now - *start);
      }
      if (quiet) row.heartbeat_age_secs = static_cast<std::uint64_t>(*quiet);
      if (s->pid != 0) row.pid = s->pid;
      if (dispatch && s->idle_secs) row.idle_secs = *s->idle_secs;
      add_row(out, std::move(row), start, now);
    }
  }

  // Dispatches whose process is gone but which no write has settled yet.
  if (team.live && !hq_team) {
    // Only a recorded pid can be found gone; a dispatch with pid 0 is passed over here. These runs
    // get a checking card, since no event has yet said how they ended.
    for (const auto& [pid_key, s] : *team.live) {
      if (s.origin != "dispatch") continue;
      const auto seen = core::parse_utc_stamp(s.seen);
      if (pid_alive(s.pid, seen.has_value(), seen.value_or(0)) != PidLife::gone) continue;
      std::string task = strip_brief_word(s.task);
      auto project = trimmed_or_none(s.project);
      if (task.empty() && !project) continue;
      const auto start = core::parse_utc_stamp(s.since);
      WorkRow row = new_work_row(key, std::move(project), std::move(task), core::CardState::checking);
      if (start) {
        row.since = core::utc_stamp(*start);
        row.elapsed_secs = non_negative(now - *start);
      }
      if (const auto sign = later(start, heartbeat)) row.heartbeat_age_secs = non_negative(now - *sign);
      if (s.pid != 0) row.pid = s.pid;
      add_row(out, std::move(row), start, now);
    }
  }

  // A board written before sessions were tracked.
  if (!team.live && liveness.work.working) {
    // Such a board has one task for the whole team, so at most one row comes from it, and without
    // a project.
    std::string task = strip_brief_word(team.task);
    if (!task.empty()) {
      const auto start = core::parse_utc_stamp(team.since);
      WorkRow row = new_work_row(key, std::nullopt, std::move(task), core::CardState::working);
      if (start) {
        row.since = core::utc_stamp(*start);
        row.elapsed_secs = non_negative(now - *start);
      }
      if (const auto sign = later(start, heartbeat)) row.heartbeat_age_secs = non_negative(now - *sign);
      add_row(out, std::move(row), start, now);
    }
  }

  // Runs that reported in the last half hour.
  std::vector<std::string> reported;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const core::StatusEvent& e = events[i];
    if (e.team != key || e.event != "report") continue;
    const auto path = event_report(e);
    const auto ts = core::parse_utc_stamp(e.ts);
    if (!path || !ts || !within_window(*ts, now)) continue;
    // Events come newest first, so of several reports with the same path only the latest gets a
    // row.
    if (std::find(reported.begin(), reported.end(), *path) != reported.end()) continue;
    reported.push_back(*path);
    const core::StatusEvent* dispatch = nullptr;
    std::optional<std::int64_t> dispatch_ts;
    // Searching onward from the report means going back in time, so the first match is the newest
    // dispatch with the same text that is not later than the report. Equal stamps are accepted, as
    // a short run may start and end within one second.
    for (std::size_t j = i; j < events.size(); ++j) {
      const core::StatusEvent& d = events[j];
      if (d.team != key || d.event != "dispatch" || d.text != e.text) continue;
      const auto dts = core::parse_utc_stamp(d.ts);
      if (!dts || *dts > *ts) continue;
      dispatch = &d, dispatch_ts = dts;
      break;
    }
    WorkRow row = new_work_row(key, dispatch ? trimmed_or_none(dispatch->project.value_or("")) : std::nullopt,
                               strip_brief_word(event_text(e)), core::CardState::done);
    if (dispatch_ts) {
      row.since = core::utc_stamp(*dispatch_ts);
      row.elapsed_secs = non_negative(*ts - *dispatch_ts);
    }
    row.last_report = *path;
    row.ended_at = core::utc_stamp(*ts);
    add_row(out, std::move(row), dispatch_ts, *ts);
  }

  // HQ and teams without tracked sessions get no rows for runs that ended without a report.
  if (team.live && !hq_team) {
    // Pair each ending with the dispatch it ended, oldest first.
    std::map<std::size_t, std::size_t> paired;  // ending event -> its dispatch
    std::vector<std::size_t> stack;
    // Walking the list backwards visits the oldest event first, so a dispatch is on the stack
    // before its ending is met. What remains on the stack afterwards are the dispatches with no
    // ending, which the last section needs.
    for (std::size_t k = events.size(); k-- > 0;) {
      const core::StatusEvent& e = events[k];
      if (e.team != key) continue;
      if (e.event == "dispatch") {
        stack.push_back(k);
        continue;
      }
      if (e.event != "died" && e.event != "report" && e.event != "failed") continue;
      // A died event carries the task behind a fixed prefix, which must go before the text can
      // equal that of its dispatch.
      const std::string task = e.event == "died" ? without_died_prefix(event_text(e)) : event_text(e);
      // The latest open dispatch with the same task is taken, and removed so that it cannot be
      // paired again. After two dispatches of one task and a single report, the second is paired
      // and the first stays open. An ending that finds no dispatch still gets its row, only
      // without a start.
      for (std::size_t s = stack.size(); s-- > 0;) {
        if (event_text(events[stack[s]]) != task) continue;
        paired[k] = stack[s];
        stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(s));
        break;
      }
    }
    const auto dispatch_of = [&](std::size_t k) -> const core::StatusEvent* {
      const auto it = paired.find(k);
      return it == paired.end() ? nullptr : &events[it->second];
    };

    // Runs that ended without a report.
    for (std::size_t k = 0; k < events.size(); ++k) {
      const core::StatusEvent& e = events[k];
      if (e.team != key) continue;
      const auto ts = core::parse_utc_stamp(e.ts);
      if (!ts || !within_window(*ts, now)) continue;
      if (e.event == "failed") {
        // A run that could not do its work and said why.
        const std::string why = std::string(core::trim_text(e.reason.value_or("")));
        // The pid is left empty and the card is died, not held, even while the disk marker exists:
        // the run gave its own reason, or the stock words stand in.
        ended_run_row(out, key, dispatch_of(k), event_text(e), *ts, "failed",
                      why.empty() ? std::string(kFailedWords) : why, std::nullopt, false);
      } else if (e.event == "report" && !event_report(e)) {
        // A report event without a path is an interrupted run; the reported section skipped it for
        // the same lack of a path, so it gets one card only. A matching log line is used here only
        // if it blames the disk; otherwise the marker decides between held and died.
        const std::string task = event_text(e);
        const DrainDeath* line = drain_died_match(died, key, task, *ts);
        if (line && line->disk_full)
          ended_run_row(out, key, dispatch_of(k), task, *ts, "interrupted", death_words(*line), line->pid, true);
        else if (disk_marker)
          ended_run_row(out, key, dispatch_of(k), task, *ts, "interrupted", std::string(kInterruptedDiskWords),
                        std::nullopt, true);
        else
          ended_run_row(out, key, dispatch_of(k), task, *ts, "interrupted", std::string(kInterruptedWords),
                        std::nullopt, false);
      } else if (e.event == "died") {
        const std::string task = without_died_prefix(event_text(e));
        // Here any matching log line supplies the words and pid, and the line alone decides
        // whether the work is held; the disk marker is not consulted.
        const DrainDeath* line = drain_died_match(died, key, task, *ts);
        if (line)
          ended_run_row(out, key, dispatch_of(k), task, *ts, "event", death_words(*line), line->pid, line->disk_full);
        else
          ended_run_row(out, key, dispatch_of(k), task, *ts, "event", std::string(kDiedEventWords), std::nullopt,
                        false);
      }
    }

    // Dispatches that never ended and whose session left the board.
    for (const std::size_t k : stack) {
      const core::StatusEvent& d = events[k];
      const auto ts = core::parse_utc_stamp(d.ts);
      if (!ts) continue;
      // `still_live` means the entry is still on the board, even if its process has gone: that run
      // belongs to the live or checking sections. An entry with another start shows that the team
      // has moved on to a different dispatch.
      bool still_live = false, other_dispatch = false;
      for (const auto& [pid_key, s] : *team.live) {
        if (s.origin != "dispatch") continue;
        if (s.since == d.ts && s.task == event_text(d)) still_live = true;
        else if (s.since != d.ts) other_dispatch = true;
      }
      if (still_live) continue;
      bool newer_dispatch = false;
      // Smaller indexes are newer events, so this looks for a dispatch made after this one.
      for (std::size_t j = 0; j < k; ++j)
        if (events[j].team == key && events[j].event == "dispatch") newer_dispatch = true;
      // The true end is unknown, so the team heartbeat stands in for it, but only if no other
      // dispatch could have written it. For a dispatch at 1000 and a heartbeat at 1600 the end is
      // 1600; with another dispatch about it falls back to 1000, giving an elapsed time of 0.
      const std::int64_t end = (other_dispatch || newer_dispatch) ? *ts : std::max(*ts, heartbeat.value_or(*ts));
      if (!within_window(end, now)) continue;
      const std::string task = event_text(d);
      const DrainDeath* line = drain_died_match(died, key, task, end);
      if (line && line->disk_full)
        ended_run_row(out, key, &d, task, end, "vanished", death_words(*line), line->pid, true);
      else if (disk_marker)
        ended_run_row(out, key, &d, task, end, "vanished", std::string(kVanishedDiskWords), std::nullopt, true);
      else
        ended_run_row(out, key, &d, task, end, "vanished", std::string(kVanishedWords), std::nullopt, false);
    }
  }

  // The coordinator's progress goes to the run it falls into.
  if (team.progress) {
    if (const auto at = core::parse_utc_stamp(team.progress->at)) {
      // Of the runs whose span holds the stamp, the one that started last wins, and on equal
      // starts the later row. A live run's span ends at `now`, so a progress stamp in the future
      // matches none.
      std::optional<std::size_t> best;
      for (std::size_t i = first_row; i < out.rows.size(); ++i) {
        const RowSpan& span = out.spans[i];
        if (!span.start || *span.start > *at || *at > span.end) continue;
        if (!best || *span.start >= *out.spans[*best].start) best = i;
      }
      if (best) out.rows[*best].progress = *team.progress;
    }
  }
}

// The list must already be sorted, as the binary search relies on it; the insertion keeps it so.
void add_sorted_once(std::vector<std::string>& list, const std::string& item) {
  const auto it = std::lower_bound(list.begin(), list.end(), item);
  if (it == list.end() || *it != item) list.insert(it, item);
}

LiveWork team_rows(const StatusFile& board, std::int64_t now, const std::vector<DrainFloorWait>& waiting,
                   const std::vector<DrainDeath>& died, std::optional<DiskFull> disk) {
  LiveWork work;
  // Worked out once for the whole board, because a session of one team may descend from another
  // team's dispatch.
  const auto family = dispatch_family_pids(board, now);
  TeamRowsOut out;
  for (const auto& [key, team] : board.teams) {
    const TeamLiveness liveness = team_liveness(team, now, family);
    if (liveness.work.working)
      for (const auto& slug : liveness.work.projects) {
        auto [it, fresh] = work.projects.try_emplace(slug);
        if (fresh) it->second.working = true;
        add_sorted_once(it->second.teams, key);
      }
    const std::size_t first = out.rows.size();
    team_run_rows(out, key, team, liveness, board.events, waiting, died, disk.has_value(), now, family);

    TeamWork summary = liveness.work;
    std::optional<core::CardState> live_state;
    const WorkRow* last_ended = nullptr;
    std::int64_t last_end = 0;
    for (std::size_t i = first; i < out.rows.size(); ++i) {
      const WorkRow& row = out.rows[i];
      if (is_live_state(row.state)) {
        // The smallest CardState value among the live rows becomes the team's state, so the order
        // in which the enum declares its states is their ranking here.
        live_state = live_state ? std::min(*live_state, row.state) : row.state;
        continue;
      }
      const std::int64_t end = row.ended_at ? core::parse_utc_stamp(*row.ended_at).value_or(INT64_MIN) : INT64_MIN;
      // The latest ending decides the state of a team at rest. On equal times a later row replaces
      // the earlier one, unless that would put another state in place of died. The pointer stays
      // valid because no rows are added during this loop.
      if (!last_ended || end > last_end ||
          (end == last_end && (row.state == core::CardState::died || last_ended->state != core::CardState::died)))
        last_ended = &row, last_end = end;
    }
    // Live rows come first, then the bare fact of working, which covers sessions that got no row,
    // then the last ending; idle is left for teams with none of these.
    if (live_state) summary.state = *live_state;
    else if (liveness.work.working) summary.state = core::CardState::working;
    else if (last_ended) summary.state = last_ended->state;
    else summary.state = core::CardState::idle;
    work.teams[key] = std::move(summary);
  }
  work.rows = std::move(out.rows);
  // Sorting breaks the match between rows and spans, so it must wait until every team's progress
  // has been placed.
  sort_work_rows(work.rows);
  work.checked_at = core::utc_stamp(now);
  work.disk_full = std::move(disk);
  return work;
}

// Gives a project to a run that names none, when a signal's stamp points to that run and no other.
// Ambiguity in either direction leaves the row as it was: a signal that fits two runs claims
// neither, and a run with two claims takes none.
void attribute_projects(std::vector<WorkRow>& rows, const std::vector<ProjectSignal>& signals,
                        std::map<std::string, TeamWork>& teams, std::map<std::string, ProjectWork>& projects,
                        std::int64_t now) {
  struct Candidate {
    std::size_t row;
    std::int64_t from, to;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const WorkRow& r = rows[i];
    if (r.team == "HQ" || r.project || r.state == core::CardState::waiting || r.state == core::CardState::idle || !r.since) continue;
    const auto from = core::parse_utc_stamp(*r.since);
    if (!from) continue;
    std::int64_t to = now;
    if (r.ended_at)
      if (const auto end = core::parse_utc_stamp(*r.ended_at)) to = *end;
    // A run from 1000 to 1600 accepts signals from 1000 to 1660; the extra time applies only after
    // the end.
    candidates.push_back({i, *from, to + kFutureSecs});
  }
  // Claims are collected before a row is changed, so a project assigned here cannot hide a later
  // signal and the order of the signals does not matter.
  std::map<std::size_t, std::vector<std::string>> claims;
  for (const auto& signal : signals) {
    // A project that some row already names needs no guess, so its signal is dropped whatever its
    // stamp.
    if (std::any_of(rows.begin(), rows.end(), [&](const WorkRow& r) { return r.project == signal.slug; })) continue;
    std::optional<std::size_t> only;
    int count = 0;
    for (const auto& c : candidates)
      if (c.from <= signal.stamp && signal.stamp <= c.to) only = c.row, ++count;
    if (count == 1) claims[*only].push_back(signal.slug);
  }
  for (auto& [index, slugs] : claims) {
    if (slugs.size() != 1) continue;
    WorkRow& row = rows[index];
    row.project = slugs.front();
    // The row keeps its project in every state, but only working and paused runs are entered in
    // the live team and project maps. An ended run must not make its project look active.
    if (row.state != core::CardState::working && row.state != core::CardState::paused) continue;
    add_sorted_once(teams[row.team].projects, slugs.front());
    auto [it, fresh] = projects.try_emplace(slugs.front());
    // Only a newly made entry is marked as working; one that was already there keeps its flag.
    if (fresh) it->second.working = true;
    add_sorted_once(it->second.teams, row.team);
  }
}

}  // namespace tamlix::reports
