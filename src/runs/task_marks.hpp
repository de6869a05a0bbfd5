#pragma once
// The owner's two marks on a finished task, as the Task view and the rail set
// and read them: seen once he opened it, closed once he pressed Done.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "runs/task_view.hpp"

namespace tamlix::runs {

// The report's key ("Log/Reports/<name>") added to task-seen.json.
Result<void> task_mark_seen_in(const TaskPlaces& places, std::string_view report);
// The key added to task-closed.json and task-seen.json: seen first, so a
// failure never leaves a task closed that the rail still shows unread.
Result<void> task_close_in(const TaskPlaces& places, std::string_view report);

Result<void> task_mark_seen(const TaskReportArgs& args);
Result<void> task_close(const TaskReportArgs& args);
// The keys of each file, oldest first; a missing or damaged file reads as none.
Result<std::vector<std::string>> read_task_seen();
Result<std::vector<std::string>> read_task_closed();

}  // namespace tamlix::runs
