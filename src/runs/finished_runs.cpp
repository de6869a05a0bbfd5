/*
 * Lists recently finished runs by joining three sources: DONE entries in the dispatch log, the
 * report files they name, and the queue, whose rows take precedence. done_entries turns the log's
 * tail into entries, and finished_runs_in checks each against its report and the queue before
 * making a row. read_finished_runs_file keeps the last result in `remembered`, shared between
 * threads under remembered_lock. read_finished_runs adds titles afterwards, to its own copy of the
 * rows.
 */
#include "runs/finished_runs.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/page_paths.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "lists/queue.hpp"
#include "runs/work_titles.hpp"
#include "reports/feed.hpp"
#include "reports/note_readers.hpp"
#include "reports/dispatch_runs.hpp"
#include "reports/report_file.hpp"
#include "reports/task_match.hpp"

namespace tamlix::runs {

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string team;
  std::string title;
  // The header's time in seconds, which finished_runs_in takes as the run's start.
  std::int64_t at = 0;
  std::optional<std::string> report;  // the word as written, with "Log/Reports/"
  std::optional<std::string> engine;
};

// The last part of the dispatch log; a first line cut in two is dropped.
std::string log_tail(const fs::path& hq) {
  const fs::path rest = fs::path("Log") / "DELEGATIONS.md";
  auto text = reports::text_tail(core::FileBelow{hq, rest}, FINISHED_LOG_TAIL);
  if (!text) return {};
  std::error_code ec;
  const auto size = fs::file_size(hq / rest, ec);
  // Only a log longer than the limit can have its first line cut. If such a tail holds no newline
  // at all, it is one broken line and nothing is kept.
  if (!ec && size > FINISHED_LOG_TAIL) {
    auto nl = text->find('\n');
    text->erase(0, nl == std::string::npos ? text->size() : nl + 1);
  }
  return std::move(*text);
}

bool has_blank(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// A DONE header: four parts, a stamp that reads and a one-word team.
std::optional<Entry> done_header(std::string_view line, std::optional<std::int64_t> offset) {
  std::size_t bars = 0;
  // Resuming three characters on means two bars cannot share a space. "a | b | c | d" has three
  // bars and passes; "a | b | c" has two and is refused.
  for (auto at = line.find(" | "); at != std::string_view::npos; at = line.find(" | ", at + 3)) ++bars;
  if (bars < 3) return std::nullopt;
  auto header = reports::parse_delegation_header(line, offset);
  if (!header || header->team.empty() || has_blank(header->team) || core::ascii_lower(header->status) != "done")
    return std::nullopt;
  return Entry{header->team, header->title, header->time, std::nullopt, std::nullopt};
}

std::vector<Entry> done_entries(std::string_view text, std::optional<std::int64_t> offset) {
  // The open entry is the last one kept; an entry that names no report is
  // taken back when the next header closes it.
  std::vector<Entry> entries;
  // Points into `entries`, whose storage may move when it grows. That is why close() clears the
  // pointer before the next entry is added. After a header that is not DONE it stays null, so the
  // lines below that header are skipped.
  Entry* open = nullptr;
  const auto close = [&] {
    if (open && !open->report) entries.pop_back();
    open = nullptr;
  };
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() >= 3 && line.starts_with("## ")) {
      close();
      if (auto header = done_header(line, offset)) open = &entries.emplace_back(std::move(*header));
      continue;
    }
    if (!open) continue;
    if (line.size() >= 7 && line.starts_with("Result:")) {
      std::string_view rest = line.substr(7);
      std::size_t i = 0;
      while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') ++i;
        const std::string_view word = rest.substr(start, i - start);
        // The first fitting word wins: "Result: see Log/Reports/a.md now" gives
        // "Log/Reports/a.md". A word with something before "Log/Reports/" is kept too, but
        // report_path_in_log refuses it later.
        if (word.find("Log/Reports/") != std::string_view::npos && word.ends_with(".md")) {
          open->report = std::string(word);
          break;
        }
      }
    } else if (line.starts_with("Engine:")) {
      if (auto engine = core::trim_text(line.substr(7)); !engine.empty()) open->engine = std::string(engine);
    }
  }
  close();
  return entries;
}

// One result for one HQ folder, with the stamps of the two files it was built from. Asking for
// another folder replaces it.
struct Remembered {
  std::string hq;
  std::chrono::steady_clock::time_point at;
  std::pair<std::uint64_t, std::int64_t> log{0, 0};
  std::pair<std::uint64_t, std::int64_t> queue{0, 0};
  std::vector<FinishedRun> rows;
};

// Size and change second of a file, (0, 0) when it cannot be read.
std::pair<std::uint64_t, std::int64_t> size_and_second(const fs::path& file) {
  const auto stamp = reports::file_stamp(file);
  if (!stamp) return {0, 0};
  return {stamp->size, static_cast<std::int64_t>(stamp->modified_ns / 1000000000u)};
}

std::mutex remembered_lock;
std::optional<Remembered> remembered;

}  // namespace

std::string path_file_name(std::string_view text) {
  // Either kind of slash ends a folder part: "Log/Reports/a.md" gives "a.md", and a text ending in
  // a slash gives an empty name.
  const auto cut = text.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

std::optional<fs::path> report_path_in_log(const fs::path& hq, std::string_view text) {
  constexpr std::string_view dir = "Log/Reports/";
  text = core::trim_text(text);
  if (!text.starts_with(dir) || text.size() <= dir.size()) return std::nullopt;
  const std::string_view name = text.substr(dir.size());
  // Only a file directly in Log/Reports is accepted. "Log/Reports/x/a.md" is refused, and so is
  // any name with two dots in a row, even "a..b.md".
  if (name.find_first_of("/\\") != std::string_view::npos || name.find("..") != std::string_view::npos)
    return std::nullopt;
  return hq / "Log" / "Reports" / std::string(name);
}

std::vector<FinishedRun> finished_runs_in(const fs::path& hq, std::int64_t now, std::optional<std::int64_t> utc_offset) {
  const std::vector<Entry> entries = done_entries(log_tail(hq), utc_offset);
  // The queue's rows, by their reports' names and their words.
  std::set<std::string> queued_reports;
  reports::TaskTextIndex queued;
  for (core::QueueItem& row : lists::parse_queue_text(core::read_file_or_empty(core::below(hq) / "QUEUE.md").value_or(std::string()))) {
    // Dismissed rows do not hide anything, so their finished runs can still be listed here.
    if (row.dismissed || row.status == "dismissed") continue;
    if (row.report) queued_reports.insert(path_file_name(*row.report));
    queued.add(row.text);
  }
  std::vector<FinishedRun> rows;
  std::set<std::string> kept_names;
  // From the log's end backwards, so when several entries name one report, the entry written last
  // is preferred.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const Entry& e = *it;
    const std::string name = path_file_name(*e.report);
    if (kept_names.contains(name)) continue;
    const auto file = report_path_in_log(hq, *e.report);
    if (!file) continue;
    // The report file's change time stands for the run's end. An entry whose file gives no such
    // time is dropped.
    const auto ended = file_mtime_secs(*file);
    if (!ended || now - *ended > FINISHED_WINDOW_SECS || *ended - now > FINISHED_FUTURE_SECS) continue;
    const std::string text = core::read_file_or_empty(*file).value_or(std::string());
    const reports::ReportHead head = reports::report_head(text);
    // Both wordings are tried, since either may match a queued row. A report with neither can be
    // matched only by its file name.
    std::vector<std::string> asked;
    if (head.queue) asked.push_back(*head.queue);
    if (head.request) asked.push_back(*head.request);
    // A run the queue list already shows is not listed twice.
    const bool on_queue = queued_reports.contains(name) || std::any_of(asked.begin(), asked.end(), [&](const std::string& a) {
                            return queued.any_matching(reports::task_key_pieces(reports::task_text_key(a)), true);
                          });
    if (on_queue) continue;
    // Noted only once the entry is accepted, so one refused for its path does not block an earlier
    // entry with the same file name.
    kept_names.insert(name);
    FinishedRun run;
    run.team = e.team;
    run.project = head.project;
    run.task = head.queue ? *head.queue : head.request ? *head.request : e.title;
    run.report = *e.report;
    run.ended_at = core::utc_stamp(*ended);
    // A header at 1000 and a report changed at 1300 give 300 seconds. If the report is older than
    // the header, start and length stay unset rather than going below zero.
    if (*ended >= e.at) {
      run.started_at = core::utc_stamp(e.at);
      run.elapsed_secs = *ended - e.at;
    }
    run.engine = e.engine;
    rows.push_back(std::move(run));
  }
  // The stamps are compared as text, which relies on utc_stamp writing them all in one form. Equal
  // ends keep the order of the walk above, later log entries first.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FinishedRun& a, const FinishedRun& b) { return a.ended_at > b.ended_at; });
  // Cut after sorting, so the oldest ends are the ones lost.
  if (rows.size() > FINISHED_MAX) rows.resize(FINISHED_MAX);
  return rows;
}

std::vector<FinishedRun> read_finished_runs_file(const fs::path& hq) {
  // Stamped before the files are read: a write during the build leaves an older stamp stored, and
  // the next call builds again.
  const auto log = size_and_second(hq / "Log" / "DELEGATIONS.md");
  const auto queue = size_and_second(hq / "QUEUE.md");
  const auto now = std::chrono::steady_clock::now();
  const std::string key = core::lossy_utf8(hq.native());
  {
    std::lock_guard lock(remembered_lock);
    // The stamps don't cover the report files. An edited report, or a run that has grown too old,
    // may go unnoticed until the 60 seconds are over.
    if (remembered && remembered->hq == key && now - remembered->at < std::chrono::seconds(60) &&
        remembered->log == log && remembered->queue == queue)
      return remembered->rows;
  }
  // Built without holding the lock, so a slow read does not block other callers. Two of them may
  // build at once, and the one that stores last is remembered.
  auto rows = finished_runs_in(hq, core::unix_now_secs());
  std::lock_guard lock(remembered_lock);
  remembered = Remembered{key, now, log, queue, rows};
  return rows;
}

void work_titles_for_finished(const fs::path& data_folder, std::vector<FinishedRun>& rows) {
  fill_work_titles(data_folder, rows);
}

Result<std::vector<FinishedRun>> read_finished_runs(const ReadFinishedRunsArgs& args) {
  const fs::path hq = TAMLIX_TRY(core::command_hq_root(args.hq_root));
  auto rows = read_finished_runs_file(hq);
  // The remembered rows stay untitled, since this fills a copy on each call. An unknown data
  // folder only means no titles; the command still succeeds.
  if (auto data = core::app_config_dir()) work_titles_for_finished(*data, rows);
  return rows;
}

}  // namespace tamlix::runs
