/*
 * Turns the page's report argument into the key the mark files hold, then adds that key to a file,
 * or reads a file's keys back. The writes go through report_key first, so a refused argument
 * leaves both files as they were.
 */
#include "runs/task_marks.hpp"

#include "reports/report_paths.hpp"

namespace tamlix::runs {

namespace {

// The relative and the absolute form of one report end as the same key, so both meet the same
// mark.
Result<std::string> report_key(const TaskPlaces& places, std::string_view report) {
  return reports::report_rel_path(TAMLIX_TRY(task_report_path(places.hq, report)));
}

}  // namespace

Result<void> task_mark_seen_in(const TaskPlaces& places, std::string_view report) {
  return reports::mark_task_seen(places.data_dir, TAMLIX_TRY(report_key(places, report)));
}

Result<void> task_close_in(const TaskPlaces& places, std::string_view report) {
  return reports::mark_task_closed(places.data_dir, TAMLIX_TRY(report_key(places, report)));
}

Result<void> task_mark_seen(const TaskReportArgs& args) { return task_mark_seen_in(TAMLIX_TRY(task_places()), args.report); }

Result<void> task_close(const TaskReportArgs& args) { return task_close_in(TAMLIX_TRY(task_places()), args.report); }

Result<std::vector<std::string>> read_task_seen() {
  return reports::task_marks_file(TAMLIX_TRY(task_places()).data_dir, reports::kTaskSeenFile);
}

Result<std::vector<std::string>> read_task_closed() {
  return reports::task_marks_file(TAMLIX_TRY(task_places()).data_dir, reports::kTaskClosedFile);
}

}  // namespace tamlix::runs
