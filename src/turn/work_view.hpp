#pragma once
// The work board as the turn reads it, the same board the main window shows,
// put in the shapes the turn context takes.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "context/queue_section.hpp"
#include "context/turn_context.hpp"
#include "reports/work_row.hpp"

namespace tamlix::turn {

// The board's rows and teams for the context's STATUS.json line.
context::WorkView context_work_view(const reports::LiveWork& work, std::int64_t now);
// The board's rows for the context's queue facts.
std::vector<context::BoardRow> context_board_rows(const reports::LiveWork& work);

}  // namespace tamlix::turn
