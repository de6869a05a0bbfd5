#pragma once
// Two task texts compared the way the work board compares them, on their keys.
#include <string_view>

#include "reports/dispatch_runs.hpp"

namespace tamlix::reports {

inline bool same_task_text(std::string_view a, std::string_view b) {
  return same_task_key(task_text_key(a), task_text_key(b));
}

}  // namespace tamlix::reports
