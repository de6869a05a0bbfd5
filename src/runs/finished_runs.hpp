#pragma once
// Team runs the assistant sent straight from a turn have no QUEUE.md row, so
// once their done row leaves the "Working on" board they would show nowhere:
// the finished delegated runs of the last 12 hours, newest first, from the
// dispatch log Log/DELEGATIONS.md.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "upkeep/plan_limits.hpp"

namespace tamlix::runs {

struct FinishedRun {
  std::string team;
  std::optional<std::string> project;
  std::string task;
  std::string report;  // "Log/Reports/<name>.md"
  std::optional<std::string> started_at;
  std::string ended_at;
  std::optional<std::int64_t> elapsed_secs;
  std::optional<std::string> engine;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::vector<std::string> points;
};
TAMLIX_RECORD(FinishedRun,
  (team, req),
  (project, opt),
  (task, req),
  (report, req),
  (started_at, opt),
  (ended_at, req),
  (elapsed_secs, opt),
  (engine, opt),
  (title, opt | omit_empty),
  (kind, opt | omit_empty),
  (points, def | omit_empty));

// How far back a finished run is listed, how far ahead a report's change time
// may lie, and how much of the dispatch log's end is read.
inline constexpr std::int64_t FINISHED_WINDOW_SECS = 43200;
inline constexpr std::int64_t FINISHED_FUTURE_SECS = 60;
inline constexpr std::size_t FINISHED_LOG_TAIL = 256 * 1024;
// The most finished runs listed.
inline constexpr std::size_t FINISHED_MAX = 30;

// The text after its last "/" or "\\".
std::string path_file_name(std::string_view text);

// A report path as the dispatch log writes it ("Log/Reports/<name>") inside
// the HQ's Log/Reports folder; none for any other path or a name holding
// "/", "\\" or "..".
std::optional<std::filesystem::path> report_path_in_log(const std::filesystem::path& hq, std::string_view text);

// The file's change time in whole Unix seconds; none when it cannot be read
// or lies before 1970.
using upkeep::file_mtime_secs;

// The DONE entries whose report in Log/Reports/ changed within the window
// before `now`, not stood for by a QUEUE.md row (by its report or its words),
// each report file name once (the entry nearest the log's end), newest end
// first, at most FINISHED_MAX. Local stamps use the offset given, else that
// of their own date.
std::vector<FinishedRun> finished_runs_in(const std::filesystem::path& hq, std::int64_t now,
                                          std::optional<std::int64_t> utc_offset = std::nullopt);

// The same at the present time, the answer for one HQ reused for up to 59 s
// while neither Log/DELEGATIONS.md nor QUEUE.md changed.
std::vector<FinishedRun> read_finished_runs_file(const std::filesystem::path& hq);

// Sets title, kind and points of every run with a task: the brain-made
// title when the work titles store has one, else the title read off the
// text; runs still to be titled are handed to the titling thread.
void work_titles_for_finished(const std::filesystem::path& data_folder, std::vector<FinishedRun>& rows);

struct ReadFinishedRunsArgs {
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(ReadFinishedRunsArgs, (hq_root, opt));

Result<std::vector<FinishedRun>> read_finished_runs(const ReadFinishedRunsArgs& args);

}  // namespace tamlix::runs
