#pragma once
// The short lines of the work rail: for each finished report asked about,
// its headline, whether it waits for the owner, and whether he opened or
// closed it. Many reports in one call, each read once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "runs/task_view.hpp"

namespace tamlix::runs {

inline constexpr std::size_t TASK_SUMMARIES_MAX = 40;

struct TaskSummary {
  std::string report;
  std::string headline;
  bool needs_you = false;
  bool seen = false;
  bool closed = false;
};
TAMLIX_RECORD(TaskSummary, (report, req), (headline, req), (needs_you, req), (seen, req), (closed, req));

// One report's summary; none when the argument names no report.
std::optional<TaskSummary> task_reply(const std::filesystem::path& hq, const std::vector<std::string>& seen,
                                      const std::vector<std::string>& closed, std::string_view report);

// The summaries of the first 40 reports asked about, in their order, each
// refused one left out.
std::vector<TaskSummary> task_summaries_in(const TaskPlaces& places, const std::vector<std::string>& reports);

struct TaskSummariesArgs {
  std::vector<std::string> reports;
};
TAMLIX_ARGS(TaskSummariesArgs, (reports, req));

Result<std::vector<TaskSummary>> task_summaries(const TaskSummariesArgs& args);

}  // namespace tamlix::runs
