#pragma once
// The demo's made-up HQ, laid out from seed files carried in the program with
// their times placed relative to the launch, so it always reads "minutes ago".
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json_source.hpp"
#include "core/result.hpp"

namespace tamlix::demo {

// Local time of t (O seconds east of UTC) as "YYYYMMDD-HHMM".
std::string local_compact_stamp(std::int64_t t, std::int64_t offset);

// Replaces {{HQ}}, {{UTC:N}}, {{STAMP:N}} and {{DAY:N}} (N minutes from T) in
// one pass; anything else between braces is left as it is.
std::string fill_demo_placeholders(std::string_view text, std::string_view hq, std::int64_t t, std::int64_t offset);

// The full path of a seeded report written M minutes before T.
std::string demo_report_path(std::string_view hq, std::int64_t t, std::int64_t offset, int minutes,
                             std::string_view file_name);

// One idle team's board record, M minutes after its last work.
core::json::Json demo_team_entry(std::int64_t t, int minutes, std::string_view last_task, std::string_view report);

// STATUS.json for the freshly laid-out HQ.
core::json::Json demo_team_board(std::string_view hq, std::int64_t t, std::int64_t offset);

// Clears (or moves aside) what stands at home/Tamlix-Demo and lays the HQ out
// afresh; its path, or the sentence of the step that failed.
Result<std::filesystem::path> lay_out_demo_hq(const std::filesystem::path& home, std::int64_t t,
                                              std::int64_t offset);

}  // namespace tamlix::demo
