/*
 * Splits batch runs into board rows per request, turns done work whose branch waits to land into
 * merging rows, and judges from report text whether done work was checked. The item reports that
 * batch_item_reports collects feed expand_batches, which swaps a batch's single row for one row
 * per request. The functions that change rows find their work through the same WorkRow fields: the
 * pid ties a row to a live run, the state decides whether it is touched, and last_report leads to
 * its time stamp and its text. Later steps see the states that earlier ones left, so a row turned
 * to merging is no longer taken as done.
 */
#include "reports/batches.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/text_parts.hpp"
#include "reports/report_file.hpp"
#include "reports/team_rows.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

namespace {

using core::text_lines;

using core::parse_u32;

constexpr std::int64_t kBatchWindowSecs = 1920;
constexpr std::size_t kHeadBytes = 16384;
// Only this much of a report is asked for, so a request, a done line or a Verified label further
// in plays no part.
constexpr std::size_t kReportBytes = 524288;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::int64_t> mtime_of(const fs::path& file) {
  auto st = core::sys::stat(file, true);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st->st_mtim.tv_sec);
}

// An absolute path is taken as it is; any other counts from HQ.
fs::path report_file(const fs::path& hq, std::string_view report) {
  if (report.starts_with('/')) return fs::path(std::string(report));
  return hq / std::string(report);
}

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string stem_of(std::string_view path) {
  std::string name = file_name_of(path);
  // Only the last suffix goes: "a.b.md" gives "a.b". A name whose only dot comes first is kept
  // whole.
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// "YYYYMMDD" and "HHMM" as a local minute.
std::optional<std::int64_t> local_stamp(std::string_view day, std::string_view hhmm) {
  // The sizes are tested first because the substr calls below rely on them. `hhmm` may be longer
  // than four characters; the rest is ignored.
  if (day.size() != 8 || !all_digits(day) || hhmm.size() < 4 || !all_digits(hhmm.substr(0, 4))) return std::nullopt;
  const std::string text = fmt::format("{}-{}-{} {}:{}", day.substr(0, 4), day.substr(4, 2), day.substr(6, 2),
                                       hhmm.substr(0, 2), hhmm.substr(2, 2));
  return parse_local_minute(text, std::nullopt);
}

// A report file name's leading "YYYYMMDD-HHMM".
std::optional<std::int64_t> report_name_stamp(std::string_view path) {
  const std::string name = file_name_of(path);
  // 13 is eight characters for the day, one dash and four for the time. The day's digits are
  // checked by local_stamp.
  if (name.size() < 13 || name[8] != '-' || !all_digits(std::string_view(name).substr(9, 4))) return std::nullopt;
  return local_stamp(std::string_view(name).substr(0, 8), std::string_view(name).substr(9, 4));
}

// A finishing row is not in this set, so expand_batches does not split it by its run.
bool live_batch_state(core::CardState s) {
  return s == core::CardState::working || s == core::CardState::paused || s == core::CardState::stalled || s == core::CardState::checking;
}

// The word must end where the text ends or before an ASCII mark or blank: "no" begins "no." but
// not "note" or "no_x". A byte of 0x80 or more belongs to a non-ASCII character and counts as part
// of the word.
bool begins_word(std::string_view text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  if (text.size() == word.size()) return true;
  const char next = text[word.size()];
  return !is_letter(next) && !core::is_ascii_digit(next) && next != '_' && static_cast<unsigned char>(next) < 0x80;
}

}  // namespace

std::vector<ItemReport> batch_item_reports(const fs::path& hq, std::int64_t window_start) {
  std::vector<ItemReport> items;
  const fs::path dir = hq / "Log" / "Reports" / "batch";
  std::error_code ec;
  // A missing folder or a failed step ends the loop without an error, and the items read so far
  // are returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".md")) continue;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 3);
    // The last "-item" counts, so a base may contain one itself: "20260924-1005-a-item2" gives
    // base "20260924-1005-a" and number 2.
    const auto at = stem.rfind("-item");
    if (at == std::string_view::npos) continue;
    const auto n = parse_u32(stem.substr(at + 5));
    if (!n) continue;
    const auto mtime = mtime_of(it->path());
    // The age is tested before the text is read, so old reports cost no more than a stat.
    if (!mtime || *mtime < window_start) continue;
    const auto text = core::read_file_head(it->path(), kReportBytes);
    if (!text) continue;
    ItemReport item;
    item.path = "Log/Reports/batch/" + name;
    item.base = std::string(stem.substr(0, at));
    item.n = *n;
    item.mtime = *mtime;
    // Lines before "Request:" are passed over. After it, the first line that begins with "done" or
    // "not done" in any case, list and bold marks aside, settles the item; with neither it stays
    // not done.
    bool found = false;
    for (const auto line : text_lines(*text)) {
      if (!found) {
        if (line.starts_with("Request:")) {
          item.request = std::string(core::trim_text(line.substr(8)));
          found = true;
        }
        continue;
      }
      std::string_view rest = core::drop_leading(line, " \t#*-");
      const std::string low = core::ascii_lower(rest);
      // Stopping here keeps a later "done" line from overruling this one.
      if (low.starts_with("not done")) break;
      if (low.starts_with("done")) {
        item.done = true;
        break;
      }
    }
    // A report without a request line is dropped, as expand_batches needs the request to match it
    // and to name the task.
    if (found) items.push_back(std::move(item));
  }
  // A folder is listed in no fixed order; sorting makes the result the same each time. It is text
  // order, so item10 comes before item2.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return items;
}

// The number after the first "item", in any case: "Item #2 of 3" gives 2.
std::optional<std::uint32_t> current_batch_item(std::string_view note) {
  const std::string low = core::ascii_lower(note);
  const auto at = low.find("item");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(low).substr(at + 4);
  for (;;) {
    // Blanks, "#" and no-break spaces may come in any mix. A no-break space is two bytes in UTF-8,
    // so both go at once.
    if (rest.starts_with(' ') || rest.starts_with('#')) rest.remove_prefix(1);
    else if (rest.starts_with("\xC2\xA0")) rest.remove_prefix(2);
    else break;
  }
  std::size_t digits = 0;
  while (digits < rest.size() && core::is_ascii_digit(rest[digits])) ++digits;
  return parse_u32(rest.substr(0, digits));
}

// A live row is split by its run's list of requests, a done row by the item reports that share its
// report's name. Rows that fit neither case are moved over unchanged and keep their place; the new
// rows stand where the old one stood.
void expand_batches(std::vector<WorkRow>& rows, const std::vector<LiveRun>& runs,
                    const std::vector<ItemReport>& items) {
  // With no batch run and no item report no row splits: the rows stay as they are.
  if (items.empty() && std::none_of(runs.begin(), runs.end(), [](const LiveRun& r) { return batch_items(r).size() >= 2; }))
    return;
  std::vector<WorkRow> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    const LiveRun* run = nullptr;
    std::vector<std::string> run_items;
    if (row.pid)
      for (const auto& r : runs)
        if (r.pid == *row.pid)
          if (auto items_of = batch_items(r); items_of.size() >= 2) run = &r, run_items = std::move(items_of);
    if (live_batch_state(row.state) && run) {
      const auto of = static_cast<std::uint32_t>(run_items.size());
      // 0: no item is current (items count from 1).
      std::uint32_t current = row.progress ? current_batch_item(row.progress->note).value_or(0) : 0;
      // A note such as "item 5 of 3" names no item of this run, so none is marked current.
      if (current > of) current = 0;
      for (std::uint32_t n = 1; n <= of; ++n) {
        const std::string& text = run_items[n - 1];
        const ItemReport* report = nullptr;
        for (const auto& item : items) {
          // Reports are matched by request text, not by number.
          if (core::trim_text(item.request) != core::trim_text(text)) continue;
          // An earlier batch may have had the same request, so older reports don't count, with two
          // seconds' slack: for a run started at 1000, a change at 998 counts and one at 997 does
          // not.
          if (run->started && item.mtime < *run->started - 2) continue;
          // The newest report wins; on equal times, the later one in the list.
          if (!report || item.mtime >= report->mtime) report = &item;
        }
        // An item whose newest report is not done gets no row, but `n` and `of` still count it.
        if (report && !report->done) continue;
        WorkRow copy = row;
        copy.task = text;
        copy.batch = BatchMark{fmt::format("pid-{}", run->pid), n, of, current == n};
        if (report) {
          copy.state = core::CardState::done;
          copy.last_report = report->path;
          copy.ended_at = core::utc_stamp(report->mtime);
          // The copy holds the live run's time, so it is worked out again from the row's start to
          // the report's change, never below 0. Without a readable start it stays empty.
          copy.elapsed_secs.reset();
          if (copy.since)
            if (const auto since = core::parse_utc_stamp(*copy.since))
              copy.elapsed_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(report->mtime - *since, 0));
          // These describe a run at work and would be wrong on a done item.
          copy.heartbeat_age_secs.reset();
          copy.progress.reset();
          copy.paused_reason.reset();
        }
        out.push_back(std::move(copy));
      }
      continue;
    }
    if (row.state == core::CardState::done && row.last_report) {
      // Item reports carry the batch report's name as their base, which is how they are found once
      // the run itself is gone.
      const std::string base = stem_of(*row.last_report);
      std::vector<const ItemReport*> mine;
      for (const auto& item : items)
        if (item.base == base) mine.push_back(&item);
      if (!mine.empty()) {
        std::uint32_t highest = 0;
        for (const auto* item : mine) highest = std::max(highest, item->n);
        // The batch's size is not known here, so it is taken from the reports: items 2 and 5 alone
        // give 5.
        const auto of = std::max(highest, static_cast<std::uint32_t>(mine.size()));
        std::stable_sort(mine.begin(), mine.end(), [](const auto* a, const auto* b) { return a->n < b->n; });
        for (const auto* item : mine) {
          // Items not done get no row, yet they have already counted towards `of`.
          if (!item->done) continue;
          WorkRow copy = row;
          copy.task = item->request;
          copy.last_report = item->path;
          copy.batch = BatchMark{base, item->n, of, false};
          out.push_back(std::move(copy));
        }
        continue;
      }
    }
    out.push_back(std::move(row));
  }
  rows = std::move(out);
}

// The second dash-separated part must be all digits and at least four long; only the first four
// are used, so "100532" reads as 10:05. A branch without a slug works too, since substr then takes
// all that is left.
std::optional<std::int64_t> branch_stamp(std::string_view branch) {
  const auto slash = branch.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? branch : branch.substr(slash + 1);
  const auto dash = last.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view second = last.substr(dash + 1);
  second = second.substr(0, second.find('-'));
  if (second.size() < 4 || !all_digits(second)) return std::nullopt;
  return local_stamp(last.substr(0, dash), second.substr(0, 4));
}

// Each entry is skipped when its process is still on the board or its branch has no stamp.
// Otherwise it turns the matching done rows to merging, and if there are none it adds a row of its
// own.
void add_merge_pending(LiveWork& work, const std::vector<MergePending>& entries, const std::vector<core::StatusEvent>& events,
                       const fs::path& hq) {
  // Both stamps are whole minutes, so a branch of 10:05 accepts reports named 10:02 to 10:06. A
  // missing stamp never matches.
  const auto near = [](std::optional<std::int64_t> stamp, std::int64_t branch) {
    return stamp && *stamp >= branch - 180 && *stamp <= branch + 60;
  };
  bool added = false;
  for (const auto& e : entries) {
    // The record names its report by full path or from HQ; the team is the report's.
    std::string report = e.report.value_or(std::string());
    // The slash in the prefix keeps a neighbouring folder whose name merely begins like HQ's from
    // being cut.
    if (report.starts_with(hq.string() + "/")) report.erase(0, hq.string().size() + 1);
    std::string team;
    if (!report.empty())
      if (auto parts = report_name_parts(file_name_of(report))) team = parts->team;
    if (e.pid && std::any_of(work.rows.begin(), work.rows.end(), [&](const WorkRow& r) {
          return r.pid == e.pid && (r.state == core::CardState::working || r.state == core::CardState::paused ||
                                    r.state == core::CardState::stalled || r.state == core::CardState::finishing);
        }))
      continue;
    const auto stamp = branch_stamp(e.branch);
    if (!stamp) continue;
    bool converted = false;
    // There is no break, because the item rows of one batch share the stamp their base begins with
    // and should turn together. A turned row is no longer done, so a later entry can't take it
    // again.
    for (auto& row : work.rows) {
      if (row.state != core::CardState::done || row.team != team || !row.last_report) continue;
      if (!near(report_name_stamp(*row.last_report), *stamp)) continue;
      row.state = core::CardState::merging;
      row.merge_branch = e.branch, row.merge_worktree = e.worktree, row.merge_base = e.base;
      converted = true;
    }
    if (converted) continue;

    // No done row fits, so the row is built from the first matching report event or, failing that,
    // from the head of the report the entry names.
    WorkRow row = new_work_row(team, std::nullopt, "", core::CardState::merging);
    const core::StatusEvent* event = nullptr;
    for (const auto& ev : events)
      if (ev.event == "report" && ev.team == team && trimmed_or_none(ev.report.value_or("")) &&
          near(report_name_stamp(core::trim_text(*ev.report)), *stamp)) {
        event = &ev;
        break;
      }
    if (event) {
      row.task = strip_brief_word(event->text.value_or(""));
      if (const auto at = core::parse_utc_stamp(event->ts)) row.ended_at = core::utc_stamp(*at);
      else if (e.since) row.ended_at = core::utc_stamp(*e.since);
      row.last_report = trimmed_or_none(event->report.value_or(""));
    } else {
      if (report.ends_with(".md")) {
        const fs::path file = report_file(hq, report);
        // The folder must be exactly Log/Reports, so a path elsewhere or in the batch folder is
        // not opened.
        if (file.parent_path() == hq / "Log" / "Reports")
          if (const auto head = core::read_file_head(file, kHeadBytes)) {
            const ReportHead fields = report_head(*head);
            // A head with neither field is not used at all: the project and the report path then
            // stay unset too.
            if (fields.request || fields.queue) {
              row.task = fields.request ? *fields.request : *fields.queue;
              row.project = fields.project;
              row.last_report = report;
            }
          }
      }
      if (e.since) row.ended_at = core::utc_stamp(*e.since);
    }
    // The branch name stands in, so that the row still has a task to show.
    if (row.task.empty()) row.task = fmt::format("run branch {}", e.branch);
    row.pid = e.pid;
    row.merge_branch = e.branch, row.merge_worktree = e.worktree, row.merge_base = e.base;
    work.rows.push_back(std::move(row));
    added = true;
  }
  // New rows were appended at the end, so one sort after the loop puts them in place.
  if (added) sort_work_rows(work.rows);
}

// "- **Verified:** ran tests" loses its bullet, then the leading stars, and is cut at the first
// colon. The stars left before the value go as well, which gives "verified" and "ran tests".
std::optional<std::pair<std::string, std::string>> report_field_line(std::string_view line) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  auto drop_front_spaces = [&](std::string_view t) {
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    return t;
  };
  auto drop_back_spaces = [&](std::string_view t) {
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    return t;
  };
  std::string_view rest = drop_front_spaces(line);
  // A list bullet: "-" or "*" and white space; "-" before a word is part of it.
  if (rest.size() >= 2 && (rest[0] == '-' || rest[0] == '*') && is_space(rest[1])) rest = drop_front_spaces(rest.substr(1));
  while (rest.starts_with('*')) rest.remove_prefix(1);
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view key = drop_back_spaces(rest.substr(0, colon));
  while (key.ends_with('*')) key.remove_suffix(1);
  key = drop_back_spaces(key);
  // The limits keep most prose and times from passing as labels: "10:30" fails on its first
  // character.
  if (key.size() < 2 || key.size() > 41 || !is_letter(key.front())) return std::nullopt;
  for (const char c : key)
    if (!is_letter(c) && c != ' ' && c != '\'' && c != '/') return std::nullopt;
  std::string_view value = rest.substr(colon + 1);
  while (value.starts_with('*')) value.remove_prefix(1);
  return std::pair{core::ascii_lower(key), std::string(drop_back_spaces(drop_front_spaces(value)))};
}

// Starts with the text on the label's own line and adds the lines below it, joined by blanks,
// until a blank line or another label.
std::string verified_text(std::string_view report_text) {
  const auto lines = text_lines(reply_section(report_text));
  std::size_t i = 0;
  std::string collected;
  for (; i < lines.size(); ++i) {
    const auto label = report_field_line(lines[i]);
    if (label && (label->first == "verified" || label->first == "verification")) {
      collected = label->second;
      break;
    }
  }
  if (i == lines.size()) return "";
  for (++i; i < lines.size(); ++i) {
    const std::string_view line = core::trim_text(lines[i]);
    if (line.empty()) {
      // Blank lines between the label and its text are passed over; once there is text, a blank
      // line ends it.
      if (collected.empty()) continue;
      break;
    }
    const auto label = report_field_line(line);
    // A line that begins with a star, a dash or a digit is taken as a list entry, so "- Tests: 12
    // pass" stays in the text while "Files: a.cpp" ends it.
    if (label && label->first != "verified" && label->first != "verification" && !line.starts_with('*') &&
        !line.starts_with('-') && !core::is_ascii_digit(line.front()))
      break;
    if (!collected.empty()) collected += ' ';
    collected += line;
  }
  std::string cleaned;
  for (const char c : collected)
    if (c != '*' && c != '>' && c != '`') cleaned.push_back(c);
  // Trim "-", "•" and blanks from both ends.
  std::string_view v = cleaned;
  // Taking off one mark can bare another, so it repeats until nothing changes: "- • ok" becomes "
  // • ok", then " ok", then "ok".
  for (bool changed = true; changed;) {
    changed = false;
    const std::string_view before = v;
    v = core::trim_text(v);
    while (v.starts_with('-')) v.remove_prefix(1);
    while (v.ends_with('-')) v.remove_suffix(1);
    if (v.starts_with("\xE2\x80\xA2")) v.remove_prefix(3);
    if (v.ends_with("\xE2\x80\xA2")) v.remove_suffix(3);
    changed = v != before;
  }
  return std::string(v);
}

bool unverified_text(std::string_view verified) {
  if (verified.empty()) return true;
  if (std::all_of(verified.begin(), verified.end(), [](char c) { return c == '-'; })) return true;
  const std::string low = core::ascii_lower(verified);
  // These are short enough to begin other words, so they must stand as whole words: "not run"
  // counts, "notes" does not.
  for (const std::string_view word : {"no", "none", "not", "na", "n/a", "only", "in part"})
    if (begins_word(low, word)) return true;
  // These count as bare beginnings, so "partial" also covers "partially".
  for (const std::string_view start : {"nothing", "unverified", "untested", "couldn't", "couldnt", "could not",
                                       "couldnot", "cannot", "can't", "cant", "unable", "skipped", "pending", "todo",
                                       "tbd", "partly", "partial", "?"})
    if (low.starts_with(start)) return true;
  for (const std::string_view phrase :
       {"nothing was checked", "nothing was verified", "nothing was tested", "should not be marked done"})
    if (low.find(phrase) != std::string::npos) return true;
  // Nine phrases, "not checked on" to "not tested with", count anywhere in the text, even after a
  // claim that something else was checked.
  for (const std::string_view head : {"not checked ", "not verified ", "not tested "})
    for (const std::string_view tail : {"on", "in", "with"})
      if (low.find(std::string(head) + std::string(tail)) != std::string::npos) return true;
  // A placeholder left from a form. verified_text keeps "<", so it can still be found here; the
  // case must match.
  return verified.find("<the command") != std::string_view::npos;
}

void check_verified(std::vector<WorkRow>& rows, const fs::path& hq) {
  for (auto& row : rows) {
    // Rows in other states keep their mark as it is, and so does a done row whose report can't be
    // read.
    if (row.state != core::CardState::done || !row.last_report) continue;
    const auto text = core::read_file_head(report_file(hq, *row.last_report), kReportBytes);
    if (!text) continue;
    row.unverified = unverified_text(verified_text(*text));
  }
}

// The batch window: 1920 s back, or the start of the oldest live batch run.
std::int64_t batch_window_start(const std::vector<LiveRun>& runs, std::int64_t now) {
  std::int64_t start = now - kBatchWindowSecs;
  for (const auto& run : runs)
    if (batch_items(run).size() >= 2 && run.started) start = std::min(start, *run.started);
  return start;
}

}  // namespace tamlix::reports
