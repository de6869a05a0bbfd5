#include "runs/commands.hpp"

#include "core/command_table.hpp"
#include "core/data_dir.hpp"
#include "core/page_paths.hpp"
#include "runs/finished_runs.hpp"
#include "runs/keep_cut.hpp"
#include "runs/live_work.hpp"
#include "runs/previews.hpp"
#include "runs/queue_states.hpp"
#include "lists/queue.hpp"
#include "runs/run_activity.hpp"
#include "runs/run_records.hpp"
#include "runs/task_marks.hpp"
#include "runs/task_log.hpp"
#include "runs/task_summaries.hpp"
#include "runs/task_view.hpp"

namespace tamlix::runs {

using core::Runs;

namespace {

struct ReadQueueArgs {
  std::optional<std::string> hq_root;
  std::int64_t limit = 0;
  bool include_dismissed = false;
};
TAMLIX_ARGS(ReadQueueArgs, (hq_root, opt), (limit, def), (include_dismissed, def));

Result<std::vector<core::QueueItem>> read_queue_command(const ReadQueueArgs& a) {
  const std::filesystem::path hq = TAMLIX_TRY(core::command_hq_root(a.hq_root));
  // Without a data folder there is no title store: the rows go without titles.
  const auto data = core::app_config_dir();
  if (!data) {
    std::vector<core::QueueItem> rows = TAMLIX_TRY(lists::read_queue(hq, a.limit, a.include_dismissed));
    return rows;
  }
  return read_queue_shown(hq, *data, a.limit, a.include_dismissed);
}

}  // namespace

void register_runs_commands(core::CommandTable& table) {
  // All read files, run git, ffmpeg or the kit's scripts: none on the main thread.
  table.add<TaskReportArgs>("read_task", read_task, Runs::pool);
  table.add<TaskReportArgs>("read_task_log", read_task_log, Runs::pool);
  table.add<TaskSummariesArgs>("task_summaries", task_summaries, Runs::pool);
  table.add<TaskReportArgs>("task_keep", task_keep, Runs::pool);
  table.add<TaskReportArgs>("task_cut", task_cut, Runs::pool);
  table.add<PreviewArgs>("result_preview", result_preview, Runs::pool);
  table.add<PreviewArgs>("result_preview_still", result_preview_still, Runs::pool);
  table.add<PreviewArgs>("result_preview_bytes", result_preview_bytes, Runs::pool);
  // The marks are changed under their files' locks.
  table.add<TaskReportArgs>("task_mark_seen", task_mark_seen, Runs::pool);
  table.add<TaskReportArgs>("task_close", task_close, Runs::pool);
  table.add<core::NoArgs>("read_task_seen", read_task_seen, Runs::pool);
  table.add<core::NoArgs>("read_task_closed", read_task_closed, Runs::pool);
  // These read HQ's files and folders of records: never on the main thread.
  table.add<ReadFinishedRunsArgs>("read_finished_runs", read_finished_runs, Runs::pool);
  table.add<ReadLiveWorkArgs>("read_live_work", read_live_work, Runs::pool);
  table.add<ReadQueueArgs>("read_queue", read_queue_command, Runs::pool);
  table.add<core::NoArgs>("dovrin_runs", [](const core::NoArgs&) { return dovrin_runs(); }, Runs::pool);
  // Reads every run record and a whole stream: not on the main thread.
  table.add<RunActivityArgs>("run_activity", run_activity, Runs::pool);
  // Drives the drawer's views, which live on the main thread.
  table.add<RunActivityArgs>("run_watch", run_watch, Runs::main);
}

}  // namespace tamlix::runs
