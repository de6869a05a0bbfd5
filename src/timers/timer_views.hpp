#pragma once
// Timers as the pages and the phone see them.
#include <vector>

#include "core/json.hpp"
#include "timers/timer_ops.hpp"

namespace tamlix::timers {

// [{id, label, name, firesAt}], in list order.
core::json::Json timer_ui_json(const std::vector<TimerBrief>& timers);

// timers_running: [{id, kind, label, firesAt}] of what is ahead, soonest first.
core::json::Json running_timers_json(const TimersFile& file);

}  // namespace tamlix::timers
