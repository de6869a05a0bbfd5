#pragma once
// The two answers to a finished run whose branch waits to merge: Keep lands
// it now through the kit's merge script; Cut takes it off the merge list,
// retires its worktree through the kit's retire script (which keeps every
// commit) and sets the branch aside as "cut/<branch>". The program itself
// never merges, rebases or deletes work.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "runs/task_view.hpp"

namespace tamlix::runs {

inline constexpr std::uint64_t kMergeRunLimitSecs = 240;
inline constexpr std::uint64_t kRetireLimitSecs = 120;
inline constexpr std::string_view kMergeWaitSecs = "60";

// A finished task's branch as its merge record describes it.
struct PendingMerge {
  std::filesystem::path record_file;
  std::string repo;
  std::string branch;
  std::string worktree;
  std::string base;
  std::string slug;
};

// The task's waiting branch, checked against its merge record: "this run has
// nothing waiting to merge", "this run is no longer waiting to merge" or
// "this run's merge record doesn't match its worktree" when it is not one.
Result<PendingMerge> pending_merge_of_task(const std::filesystem::path& hq, std::string_view report);

// "Kept: {branch} is on {base} in {repo}", or why it was not kept.
Result<std::string> task_keep_in(const std::filesystem::path& hq, std::string_view report);
// "Cut: nothing merged; the work is kept on cut/{branch} in {repo}", or why not.
Result<std::string> task_cut_in(const std::filesystem::path& hq, std::string_view report);

Result<std::string> task_keep(const TaskReportArgs& args);
Result<std::string> task_cut(const TaskReportArgs& args);

}  // namespace tamlix::runs
