/*
 * Builds the rail's rows by reading each report's reply and looking its key up in the two mark
 * files. The marks are read once per call and handed to task_reply, so the rows of one call agree
 * on them. Refused reports give no row, so a caller matches rows by their report key, not by
 * position.
 */
#include "runs/task_summaries.hpp"

#include "core/sys.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "reports/report_file.hpp"
#include "reports/report_paths.hpp"

namespace tamlix::runs {

namespace fs = std::filesystem;

namespace {

bool has_key(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool path_exists(const fs::path& path) {
  return core::sys::stat(path, true).has_value();
}

}  // namespace

std::optional<TaskSummary> task_reply(const fs::path& hq, const std::vector<std::string>& seen,
                                      const std::vector<std::string>& closed, std::string_view report) {
  auto path = task_report_path(hq, report);
  if (!path) return std::nullopt;
  // An unreadable report gives empty text, so it still gets a row with its key and marks; only a
  // refused path gives none.
  const std::string text = read_report_text(*path, kReportReadBytes);
  const std::string_view reply = reports::reply_section(text);
  reports::DoneLine done = reports::report_done_line(reply);
  const Landing landing = reply_landing(reply);
  // Only the record's existence counts here; the task view checks the rest.
  const bool waits_to_merge = landing.state == "waiting" && path_exists(merge_pending_file(hq, landing.branch));

  TaskSummary summary;
  summary.report = reports::report_rel_path(*path);
  summary.headline = std::move(done.headline);
  summary.seen = has_key(seen, summary.report);
  summary.closed = has_key(closed, summary.report);
  // Closing a task silences both reasons, the waiting merge and the items left for the owner.
  summary.needs_you = !summary.closed && (waits_to_merge || !done.owner.empty());
  return summary;
}

std::vector<TaskSummary> task_summaries_in(const TaskPlaces& places, const std::vector<std::string>& reports) {
  const std::vector<std::string> seen = reports::task_marks_file(places.data_dir, reports::kTaskSeenFile);
  const std::vector<std::string> closed = reports::task_marks_file(places.data_dir, reports::kTaskClosedFile);
  std::vector<TaskSummary> out;
  // The cap counts reports asked about, not rows given: of 50 asked with 3 of the first 40
  // refused, 37 come back.
  const std::size_t looked_at = std::min(reports.size(), TASK_SUMMARIES_MAX);
  for (std::size_t i = 0; i < looked_at; ++i)
    if (auto summary = task_reply(places.hq, seen, closed, reports[i])) out.push_back(std::move(*summary));
  return out;
}

Result<std::vector<TaskSummary>> task_summaries(const TaskSummariesArgs& args) {
  return task_summaries_in(TAMLIX_TRY(task_places()), args.reports);
}

}  // namespace tamlix::runs
