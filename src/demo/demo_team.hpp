#pragma once
// The demo team's scripted run (`--demo-agent`): a dispatch on the board,
// three progress steps, then the finished flyer, its report, the team set
// idle and the request's queue row ticked, as a real team would leave them.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::demo {

using StepPauses = std::array<std::chrono::milliseconds, 3>;
// After step 0, 1 and 2: about twenty seconds in all.
inline constexpr StepPauses kStepPauses = {std::chrono::seconds(5), std::chrono::seconds(7), std::chrono::seconds(7)};

// 0 after a delivery; 2 (with the sentence on standard error) when the job
// or the folder is not the demo's.
int run_demo_team(const std::filesystem::path& hq, std::string_view job, const StepPauses& pauses = kStepPauses);

// Writes the page and the report, sets the team idle and ticks its rows;
// the report's full path.
std::string write_demo_report(const std::filesystem::path& hq, std::uint32_t pid);

// One QUEUE.md line, ticked when it is an open dispatched row of this run.
std::string tick_demo_queue_row(std::string_view line, const std::vector<std::string>& row_texts,
                                std::string_view report_rel, std::string_view stamp, bool& changed);

// The `--demo-agent <demo hq> <job>` mode.
int demo_agent_main(const std::vector<std::string>& args);

}  // namespace tamlix::demo
