#pragma once
// The Decisions the teams' reports raise: their "NEEDS OWNER:" lines, each
// with the id the report's place gives it and the project the report was
// written for.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "core/result.hpp"
#include "lists/asks.hpp"

namespace tamlix::projects {

// The open Decisions of the newest reports, in the reports' order, at most
// `limit` (1 to 60): steps for him to try or do (the reply's steps become
// Action Items) and Decisions already filed or archived are left out. Fails only when HQ
// is not a folder.
Result<std::vector<lists::Ask>> harvest_report_asks(const std::filesystem::path& hq, std::size_t limit);

}  // namespace tamlix::projects
