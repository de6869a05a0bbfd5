/*
 * Builds the rows of finished runs by joining the end of the dispatch log with the report files it
 * names, leaving out work the queue already shows. Log text becomes entries, the entries are
 * walked from the last one back, and a report's modification time serves as the end of its run. A
 * map keyed by HQ path, guarded by one mutex, answers repeated reads while the log and queue files
 * keep their stamps. Work titles are added afterwards to the caller's copy, so they are not part
 * of what is remembered.
 */
#include "lists/finished_runs.hpp"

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
#include "projects/work_titles.hpp"
#include "reports/feed.hpp"
#include "reports/note_readers.hpp"
#include "reports/report_file.hpp"

namespace tamlix::lists {

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string team;
  std::string task;
  std::int64_t started = 0;
  std::optional<std::string> report_name;  // the file name under Log/Reports/
  std::optional<std::string> engine;
};

// The last part of the dispatch log; a first line cut in two is dropped.
std::string log_tail(const fs::path& hq) {
  const fs::path rest = fs::path("Log") / "DELEGATIONS.md";
  auto text = reports::text_tail(core::FileBelow{hq, rest}, FINISHED_LOG_TAIL);
  if (!text) return {};
  std::error_code ec;
  const auto size = fs::file_size(hq / rest, ec);
  // The first line can be cut in two only when the file is longer than the tail. A shorter file
  // keeps its first line, which is whole.
  if (!ec && size > FINISHED_LOG_TAIL) {
    auto nl = text->find('\n');
    if (nl != std::string::npos) text->erase(0, nl + 1);
  }
  return std::move(*text);
}

// "Log/Reports/<name>.md" with a plain file name: the name.
std::optional<std::string> report_name_in(std::string_view word) {
  constexpr std::string_view dir = "Log/Reports/";
  if (!word.starts_with(dir) || !word.ends_with(".md")) return std::nullopt;
  std::string_view name = word.substr(dir.size());
  // Three characters or fewer leave nothing before ".md". Slashes and a leading dot are refused
  // because the name is later joined to the reports folder and must stay a plain file in it.
  if (name.size() <= 3 || name.find('/') != std::string_view::npos || name.starts_with('.')) return std::nullopt;
  return std::string(name);
}

std::vector<Entry> done_entries(std::string_view text, std::optional<std::int64_t> offset) {
  // The entry being read is the last one, while `open`.
  std::vector<Entry> entries;
  bool open = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("## ")) {
      // Closed before the header is judged, so the Result and Engine lines of a skipped entry do
      // not land on the one before it.
      open = false;
      auto header = reports::parse_delegation_header(line, offset);
      if (!header || header->team.empty() || core::ascii_lower(header->status) != "done") continue;
      Entry& fresh = entries.emplace_back();
      fresh.team = header->team;
      fresh.task = std::string(core::trim_text(header->title));
      fresh.started = header->time;
      open = true;
      continue;
    }
    if (!open) continue;
    Entry& pending = entries.back();
    if (line.starts_with("Result:")) {
      std::string_view rest = line.substr(7);
      std::size_t i = 0;
      // Tries the words one by one until one is a report path: in "Result: see Log/Reports/a.md"
      // the word "see" gives none and the next gives "a.md". Once a name is found, later Result
      // lines of the entry change nothing.
      while (i < rest.size() && !pending.report_name) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') ++i;
        if (i > start) pending.report_name = report_name_in(rest.substr(start, i - start));
      }
    } else if (line.starts_with("Engine:")) {
      if (auto engine = reports::dash_is_none(line.substr(7))) pending.engine = std::move(engine);
    }
  }
  return entries;
}

std::optional<std::int64_t> changed_at(const fs::path& file) {
  auto stamp = reports::file_stamp(file);
  std::error_code ec;
  // Without a stamp, or when the path is not a regular file, there is no end time and the caller
  // drops the entry.
  if (!stamp || !fs::is_regular_file(file, ec)) return std::nullopt;
  return static_cast<std::int64_t>(stamp->modified_ns / 1000000000u);
}

struct Remembered {
  // Steady time, so setting the wall clock does not stretch or shorten the life of the rows.
  std::chrono::steady_clock::time_point at;
  std::optional<reports::FileStamp> log;
  std::optional<reports::FileStamp> queue;
  std::vector<FinishedRun> rows;
};

std::mutex remembered_lock;
std::map<std::string, Remembered> remembered;

}  // namespace

std::vector<FinishedRun> finished_runs_in(const fs::path& hq, std::int64_t now, std::optional<std::int64_t> utc_offset) {
  std::vector<Entry> entries = done_entries(log_tail(hq), utc_offset);
  std::set<std::string> queued_reports, queued_texts;
  if (auto queue = core::read_file_or_empty(hq / "QUEUE.md")) {
    for (const QueueItem& row : parse_queue_text(*queue)) {
      // A dismissed queue row does not hide its finished run.
      if (row.dismissed || row.status == "dismissed") continue;
      // Compared by file name alone, so the folder written in the queue row does not matter. Texts
      // are trimmed because the entries' tasks are trimmed too.
      if (row.report) queued_reports.insert(core::path_file_name(fs::path(*row.report)));
      queued_texts.insert(std::string(core::trim_text(row.text)));
    }
  }
  std::vector<FinishedRun> rows;
  std::set<std::string> seen;
  const fs::path reports_dir = hq / "Log" / "Reports";
  // Walking backwards lets the later entry win when two usable ones name the same report.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const Entry& e = *it;
    if (!e.report_name || seen.contains(*e.report_name)) continue;
    if (queued_reports.contains(*e.report_name) || queued_texts.contains(e.task)) continue;
    auto ended = changed_at(reports_dir / *e.report_name);
    // Drops reports older than the window. A file time somewhat ahead of the clock is tolerated,
    // up to its own limit.
    if (!ended || now - *ended > FINISHED_WINDOW_SECS || *ended - now > FINISHED_FUTURE_SECS) continue;
    seen.insert(*e.report_name);
    FinishedRun run;
    run.team = e.team;
    run.task = e.task;
    run.report = "Log/Reports/" + *e.report_name;
    run.started_at = core::utc_stamp(e.started);
    run.ended_at = core::utc_stamp(*ended);
    // A report last changed before the logged start would give a negative time; it is held at 0.
    run.elapsed_secs = std::max<std::int64_t>(*ended - e.started, 0);
    run.engine = e.engine;
    // The project is looked for in the first 65536 bytes. If they cannot be read, the row still
    // appears, without a project.
    if (auto head = core::read_file_head(reports_dir / *e.report_name, 65536)) run.project = reports::report_head(*head).project;
    rows.push_back(std::move(run));
  }
  return rows;
}

std::vector<FinishedRun> read_finished_runs_file(const fs::path& hq) {
  // Stamps are taken before the files are read. A change during the read then leaves an older
  // stamp in the map, and the next call builds the rows again.
  const auto log = reports::file_stamp(hq / "Log" / "DELEGATIONS.md");
  const auto queue = reports::file_stamp(hq / "QUEUE.md");
  const auto now = std::chrono::steady_clock::now();
  const std::string key = core::lossy_utf8(hq.native());
  {
    std::lock_guard lock(remembered_lock);
    auto it = remembered.find(key);
    // The age limit is needed beside the stamps: a changed report file or the mere passing of time
    // alters the rows without touching the log or the queue.
    if (it != remembered.end() && now - it->second.at < std::chrono::seconds(59) && it->second.log == log &&
        it->second.queue == queue)
      return it->second.rows;
  }
  // Built with the lock released, so slow file reads do not block other callers. Two callers may
  // build at once; the last to finish is remembered.
  auto rows = finished_runs_in(hq, core::unix_now_secs());
  std::lock_guard lock(remembered_lock);
  remembered[key] = Remembered{now, log, queue, rows};
  return rows;
}

void work_titles_for_finished(const fs::path& data_folder, std::vector<FinishedRun>& rows) {
  projects::MissingTitles missing;
  for (FinishedRun& row : rows) {
    auto title = projects::read_work_titles(data_folder, row.task, row.team, row.project, missing);
    if (!title) continue;
    row.title = std::move(title->title);
    row.kind = std::move(title->kind);
    row.points = std::move(title->points);
  }
  // Missing titles are gathered over all rows and handed on in one call; those rows keep the title
  // fields they had.
  projects::start_work_titles(data_folder, std::move(missing));
}

Result<std::vector<FinishedRun>> read_finished_runs(const ReadFinishedRunsArgs& args) {
  const fs::path hq = TAMLIX_TRY(core::command_hq_root(args.hq_root));
  auto rows = read_finished_runs_file(hq);
  if (auto data = core::app_config_dir()) work_titles_for_finished(*data, rows);
  return rows;
}

}  // namespace tamlix::lists
