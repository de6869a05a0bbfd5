/*
 * Carries out the two answers to a finished run whose branch waits to merge: land the branch or
 * set it aside. Both go first through pending_merge_of_task, which turns a report path into a
 * merge record checked against the report and the folders on disk, so no script starts for a run
 * that fails those checks. Keeping passes the record's fields to merge-run.sh; cutting removes the
 * record, runs wt-retire.sh and then renames the branch if it still exists. Nothing is held in
 * memory between calls: the record file is what tells a waiting run from an answered one.
 */
#include "runs/keep_cut.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "hq/hq_place.hpp"
#include "hq/kit.hpp"
#include "lists/kit_command.hpp"
#include "reports/report_file.hpp"
#include "reports/report_paths.hpp"

namespace tamlix::runs {

namespace fs = std::filesystem;

namespace {

bool is_folder(const std::string& path) {
  if (path.empty()) return false;
  auto st = core::sys::stat(path, true);
  return st && S_ISDIR(st->st_mode);
}

// The kit script to run, put back first when the HQ is the program's own.
Result<fs::path> runnable_kit_script(const fs::path& hq, std::string_view name) {
  return fs::path(TAMLIX_TRY(hq::hq_script_to_run(hq, name)));
}

// As every kit script the program runs: with the data folder, no provider
// keys, and the sandbox for what it starts (the merge check runs the
// branch's code).
core::Command kit_command(const fs::path& script, std::vector<std::string> args) {
  return lists::kit_script_command(script, args);
}

std::string trimmed(std::string_view text) { return std::string(core::trim_text(text)); }

}  // namespace

// The report's reply section names the branch, the branch leads to the record file, and the record
// must then agree with the branch and with the disk. The branch name is checked before
// merge_pending_file builds a path from it.
Result<PendingMerge> pending_merge_of_task(const fs::path& hq, std::string_view report) {
  const fs::path path = TAMLIX_TRY(task_report_path(hq, report));
  const std::string text = read_report_text(path, kReportReadBytes);
  const Landing landing = reply_landing(reports::reply_section(text));
  if (landing.state != "waiting" || !safe_branch_name(landing.branch))
    return core::fail("this run has nothing waiting to merge");
  const fs::path record_file = merge_pending_file(hq, landing.branch);
  const auto record_text = core::read_file_head(record_file, kReportReadBytes);
  const auto record = record_text ? parse_merge_pending(*record_text) : std::nullopt;
  // A record that can't be read and one that doesn't parse end here alike.
  if (!record) return core::fail("this run is no longer waiting to merge");
  // Equality with the landing's branch carries that name's earlier check over to the record's; the
  // base comes from the record alone, so it needs its own.
  if (record->branch != landing.branch || !safe_branch_name(record->base) || !is_folder(record->worktree) ||
      !is_folder(record->repo))
    return core::fail("this run's merge record doesn't match its worktree");
  // The values fill PendingMerge by position and five of its fields are plain strings, so a
  // changed field order would still compile.
  return PendingMerge{record_file, record->repo, record->branch, record->worktree, record->base, record->slug};
}

Result<std::string> task_keep_in(const fs::path& hq, std::string_view report) {
  const PendingMerge merge = TAMLIX_TRY(pending_merge_of_task(hq, report));
  const fs::path script = TAMLIX_TRY(runnable_kit_script(hq, "merge-run.sh"));
  core::Command command = kit_command(script, {"run", merge.repo, merge.branch, merge.worktree, merge.base, merge.slug});
  // The script waits this long for the repository's lock, not its own 300 s.
  command.env_set.emplace_back("HQ_MERGE_WAIT", std::string(kMergeWaitSecs));
  // Of the 240 s allowed here, up to 60 may go on waiting for the lock, which leaves about 180 for
  // the merge.
  const core::ScriptOutput run = TAMLIX_TRY(core::run_script_with_timeout(command, "merge-run.sh", kMergeRunLimitSecs));
  if (run.success) return fmt::format("Kept: {} is on {} in {}", merge.branch, merge.base, merge.repo);
  // Error text goes first, then normal output. The outer trim drops the joining newline when one
  // side is empty, so two empty streams give an empty text and the fixed message below.
  const std::string words = trimmed(fmt::format("{}\n{}", trimmed(run.stderr), trimmed(run.stdout)));
  if (words.empty()) return core::fail("merge-run.sh could not land it");
  return core::fail(fmt::format("not kept: {}", words));
}

// The checks and the script lookup come before the first change, so a refusal from them leaves the
// merge list as it was.
Result<std::string> task_cut_in(const fs::path& hq, std::string_view report) {
  const PendingMerge merge = TAMLIX_TRY(pending_merge_of_task(hq, report));
  const fs::path script = TAMLIX_TRY(runnable_kit_script(hq, "wt-retire.sh"));
  // Off the merge list first: from here on the drainer no longer lands it.
  if (auto gone = core::sys::remove(merge.record_file); !gone)
    return core::fail(fmt::format("could not take it off the merge list: {}", core::sys::system_reason(gone.error())));
  const core::ScriptOutput retire = TAMLIX_TRY(
      core::run_script_with_timeout(kit_command(script, {"one", merge.worktree, merge.base}), "wt-retire.sh",
                                    kRetireLimitSecs));
  if (!retire.success) return core::fail(fmt::format("the worktree was not retired: {}", trimmed(retire.stderr)));
  const std::string aside = fmt::format("cut/{}", merge.branch);
  // The retire script deletes a branch that holds nothing beyond its base.
  if (git_branch_exists(merge.repo, merge.branch)) {
    // Only the name changes, not the commits: "menu" becomes "cut/menu".
    const core::ScriptOutput moved = TAMLIX_TRY(run_task_git(merge.repo, {"branch", "-m", merge.branch, aside}));
    if (!moved.success) return core::fail(fmt::format("could not set the branch aside: {}", trimmed(moved.stderr)));
  }
  return fmt::format("Cut: nothing merged; the work is kept on {} in {}", aside, merge.repo);
}

Result<std::string> task_keep(const TaskReportArgs& args) {
  return task_keep_in(TAMLIX_TRY(task_places()).hq, args.report);
}

Result<std::string> task_cut(const TaskReportArgs& args) {
  return task_cut_in(TAMLIX_TRY(task_places()).hq, args.report);
}

}  // namespace tamlix::runs
