#pragma once
// A finished run's raw log as plain text: its error stream, the Codex
// engine's log and the report as written, each the newest 96 KiB under a
// header line naming the file.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "runs/task_view.hpp"

namespace tamlix::runs {

inline constexpr std::size_t kTaskLogTailBytes = 96u * 1024;

// The sections joined by a blank line; fails only when the argument names no report.
Result<std::string> read_task_log_in(const std::filesystem::path& hq, std::string_view report);

Result<std::string> read_task_log(const TaskReportArgs& args);

}  // namespace tamlix::runs
