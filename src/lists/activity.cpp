#include "lists/activity.hpp"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/files.hpp"
#include "core/page_paths.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "lists/asks.hpp"
#include "lists/queue.hpp"
#include "lists/rows.hpp"
#include "lists/todo.hpp"

namespace tamlix::lists {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::uint32_t, 3> kRanges = {1, 7, 30};
constexpr std::int64_t kDay = 86400;

std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t n) {
  unsigned value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// A local date and minute, checked, as Unix seconds with the offset of that date.
std::optional<std::int64_t> local_minute(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return std::nullopt;
  const std::int64_t wall = core::days_from_civil(year, month, day) * kDay + std::int64_t{hour} * 3600 + minute * 60;
  return core::local_wall_to_unix(wall);
}

// "YYYYMMDD-HHMM" at the start of what follows "d-": a report's local stamp.
std::optional<std::int64_t> report_id_time(std::string_view rest) {
  if (rest.size() < 13 || rest[8] != '-') return std::nullopt;
  auto year = digits(rest, 0, 4), month = digits(rest, 4, 2), day = digits(rest, 6, 2);
  auto hour = digits(rest, 9, 2), minute = digits(rest, 11, 2);
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  return local_minute(*year, *month, *day, *hour, *minute);
}

bool too_old(const std::optional<std::string>& cleared, std::int64_t cutoff) {
  if (!cleared) return false;
  auto when = activity_cleared_time(*cleared);
  return when && *when < cutoff;
}

void date(TimedRow& timed, std::optional<std::int64_t> time, std::string_view by) {
  timed.time = time;
  timed.row.date = core::utc_stamp(*time);
  timed.row.dated_by = std::string(by);
}

// What the owner said, out of an answering request's text.
std::string reply_of(std::string_view text, std::string_view id) {
  const std::string head = fmt::format("Answer to {}", id);
  if (!text.starts_with(head)) return std::string(text);
  std::string_view rest = text.substr(head.size());
  auto ltrim = [](std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && (s[n] == ' ' || s[n] == '\t' || s[n] == '\n' || s[n] == '\r')) ++n;
    return s.substr(n);
  };
  rest = ltrim(rest);
  if (rest.starts_with('(')) {
    if (auto close = rest.find(')', 1); close != std::string_view::npos) rest = rest.substr(close + 1);
  }
  if (rest.starts_with(':')) rest.remove_prefix(1);
  rest = ltrim(rest);
  constexpr std::string_view marker = " \u2014 owner says: ";
  if (rest.starts_with("asked \"")) {
    if (auto at = rest.find(marker); at != std::string_view::npos) return std::string(ltrim(rest.substr(at + marker.size())));
  }
  return std::string(rest);
}

// Lines with the "\r" of a CRLF end dropped.
template <class Visit>
void each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Tracks the "## Cleared" heading above the current line.
struct Section {
  std::optional<std::string> cleared;
  bool old = false;
  bool heading(std::string_view line, std::int64_t cutoff) {
    auto stamp = cleared_heading_stamp(line);
    if (!stamp) return false;
    cleared = std::move(stamp);
    old = too_old(cleared, cutoff);
    return true;
  }
};

}  // namespace

std::optional<std::int64_t> activity_day_stamp(std::string_view text) {
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  auto year = digits(text, 0, 4), month = digits(text, 4, 2), day = digits(text, 6, 2);
  auto hour = digits(text, 9, 2), minute = digits(text, 11, 2), second = digits(text, 13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  return core::days_from_civil(*year, *month, *day) * kDay + std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 +
         *second;
}

std::optional<std::int64_t> activity_stamp(std::string_view text) {
  if (auto t = core::parse_utc_stamp(text)) return t;
  return activity_day_stamp(text);
}

std::optional<std::int64_t> activity_cleared_time(std::string_view text) {
  text = core::trim_text(text);
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':') return std::nullopt;
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2);
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  return local_minute(*year, *month, *day, *hour, *minute);
}

std::map<std::string, std::string> activity_owner_words(std::string_view queue_text, std::string_view queue_done_text) {
  std::map<std::string, std::string> replies;
  for (std::string_view text : {queue_text, queue_done_text}) {
    for (const core::QueueItem& row : parse_queue_text(text)) {
      if (!row.answers || replies.contains(*row.answers)) continue;
      replies.emplace(*row.answers, reply_of(row.text, *row.answers));
    }
  }
  return replies;
}

std::vector<TimedRow> activity_decisions(std::string_view text, const fs::path& hq, std::string_view source,
                                         std::int64_t cutoff, const std::map<std::string, std::string>& replies) {
  std::vector<TimedRow> out;
  for (AskRow& ask : parse_ask_rows(text, hq)) {
    if (ask.ask.state == "open" || too_old(ask.cleared, cutoff)) continue;
    TimedRow timed;
    ActivityRow& row = timed.row;
    row.kind = "decision";
    row.id = ask.ask.id;
    row.text = ask.ask.text;
    row.state = ask.ask.state;
    row.team = ask.ask.team;
    row.report = ask.ask.report;
    row.project = ask.ask.project;
    row.source = std::string(source);
    const std::string& id = ask.ask.id;
    std::optional<std::int64_t> t;
    if (ask.answered && (t = activity_stamp(*ask.answered))) date(timed, t, "answered");
    else if (id.starts_with("q-") && (t = activity_day_stamp(std::string_view(id).substr(2)))) date(timed, t, "id");
    else if (id.starts_with("d-") && (t = report_id_time(std::string_view(id).substr(2)))) date(timed, t, "id");
    else if (ask.cleared && (t = activity_cleared_time(*ask.cleared))) date(timed, t, "cleared");
    if (auto it = replies.find(id); it != replies.end()) row.reply = it->second;
    out.push_back(std::move(timed));
  }
  return out;
}

std::vector<TimedRow> activity_todos(std::string_view text, bool live, std::string_view source, std::int64_t cutoff) {
  std::vector<TimedRow> out;
  Section section;
  each_line(text, [&](std::string_view line) {
    auto box = split_checkbox_prefix(line);
    if (!box) {
      section.heading(line, cutoff);
      return;
    }
    if (section.old || (live && !box->ticked)) return;
    TrailerSplit split = split_trailer_comment(box->rest);
    auto items = parse_todo_text("- [x] " + std::string(core::trim_text(split.words)));
    if (items.empty()) return;
    std::string item_text(core::trim_text(items.front().text));
    if (item_text.empty()) return;
    TimedRow timed;
    ActivityRow& row = timed.row;
    row.kind = "todo";
    row.text = std::move(item_text);
    row.project = items.front().project;
    row.team = row.project;
    row.source = std::string(source);
    std::optional<std::int64_t> t;
    for (std::string_view key : {"done", "completed", "checked", "answered", "dismissed"}) {
      auto value = trailer_value(split.body, key);
      if (value && (t = activity_stamp(*value))) {
        date(timed, t, "done");
        break;
      }
    }
    if (!timed.time) {
      auto added = trailer_value(split.body, "added");
      if (added && (t = activity_stamp(*added))) date(timed, t, "added");
      else if (section.cleared && (t = activity_cleared_time(*section.cleared))) date(timed, t, "cleared");
    }
    // "dismissed" counts whatever its value, even one that reads as none.
    const std::array<std::string_view, 1> keys = {"dismissed"};
    std::array<std::optional<std::string_view>, 1> raw;
    find_trailer_keys(split.body, keys, raw);
    row.state = raw[0] ? "dismissed" : live ? "done" : "cleared";
    out.push_back(std::move(timed));
  });
  return out;
}

std::vector<TimedRow> activity_queue(std::string_view text, bool live, const fs::path& hq, std::string_view source,
                                     std::int64_t cutoff) {
  std::vector<TimedRow> out;
  Section section;
  bool fenced = false;
  each_line(text, [&](std::string_view line) {
    if (is_code_fence(line)) {
      fenced = !fenced;
      return;
    }
    if (fenced || section.heading(line, cutoff) || section.old) return;
    auto item = parse_queue_row(line);
    if (!item || (live && item->status != "done")) return;
    TimedRow timed;
    ActivityRow& row = timed.row;
    row.kind = "queue";
    row.text = item->text;
    row.state = live ? "done" : "cleared";
    row.team = item->team;
    row.project = item->project;
    row.source = std::string(source);
    if (item->report) {
      fs::path report = item->report->starts_with('/') ? fs::path(*item->report) : hq / *item->report;
      row.report = core::lossy_utf8(report.native());
    }
    std::optional<std::int64_t> t;
    if (item->added && (t = activity_stamp(*item->added))) date(timed, t, "added");
    if (!live && section.cleared && (t = activity_cleared_time(*section.cleared))) date(timed, t, "cleared");
    out.push_back(std::move(timed));
  });
  return out;
}

std::vector<ActivityRow> activity_finish(std::vector<TimedRow> rows, std::int64_t cutoff) {
  std::erase_if(rows, [&](const TimedRow& r) { return r.time && *r.time < cutoff; });
  std::stable_sort(rows.begin(), rows.end(), [](const TimedRow& a, const TimedRow& b) {
    if (a.time && b.time) return *a.time > *b.time;
    return a.time.has_value() && !b.time.has_value();
  });
  std::vector<ActivityRow> out;
  out.reserve(rows.size());
  for (TimedRow& r : rows) out.push_back(std::move(r.row));
  return out;
}

Result<Activity> activity_in(const fs::path& hq, std::uint32_t range_days, std::int64_t now) {
  if (std::ranges::find(kRanges, range_days) == kRanges.end())
    return fail(fmt::format("range_days must be one of [{}], not {}", fmt::join(kRanges, ", "), range_days));
  std::error_code ec;
  if (!fs::is_directory(hq, ec)) return fail(fmt::format("HQ root is not a directory: {}", core::lossy_utf8(hq.native())));
  constexpr std::array<std::string_view, 6> names = {"ASKS.md",  "ASKS-DONE.md",  "TODO.md",
                                                     "TODO-DONE.md", "QUEUE.md", "QUEUE-DONE.md"};
  std::array<std::string, 6> texts;
  for (std::size_t i = 0; i < names.size(); ++i) texts[i] = TAMLIX_TRY(core::read_file_or_empty(core::below(hq) / names[i]));
  auto source = [&](std::size_t i) { return core::path_file_name(hq / names[i]); };
  const auto replies = activity_owner_words(texts[4], texts[5]);
  const std::int64_t cutoff = now - std::int64_t{range_days} * kDay;

  auto decisions = activity_decisions(texts[0], hq, source(0), cutoff, replies);
  for (auto& r : activity_decisions(texts[1], hq, source(1), cutoff, replies)) decisions.push_back(std::move(r));
  auto todos = activity_todos(texts[2], true, source(2), cutoff);
  for (auto& r : activity_todos(texts[3], false, source(3), cutoff)) todos.push_back(std::move(r));
  auto queue = activity_queue(texts[4], true, hq, source(4), cutoff);
  for (auto& r : activity_queue(texts[5], false, hq, source(5), cutoff)) queue.push_back(std::move(r));

  std::vector<TimedRow> all;
  all.reserve(decisions.size() + todos.size() + queue.size());
  for (const auto* list : {&decisions, &todos, &queue}) all.insert(all.end(), list->begin(), list->end());

  Activity out;
  out.range_days = range_days;
  out.decisions = activity_finish(std::move(decisions), cutoff);
  out.todos = activity_finish(std::move(todos), cutoff);
  out.queue = activity_finish(std::move(queue), cutoff);
  out.all = activity_finish(std::move(all), cutoff);
  return out;
}

Result<Activity> read_activity(const ReadActivityArgs& args) {
  const fs::path hq = TAMLIX_TRY(core::command_hq_root(args.hq_root));
  return activity_in(hq, args.range_days, std::max<std::int64_t>(core::unix_now_secs(), 0));
}

}  // namespace tamlix::lists
