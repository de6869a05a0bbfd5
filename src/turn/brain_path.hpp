#pragma once
// Where the brains' command-line programs live: the core's search path
// rules, under the names the turn engine has always called them by.
#include "core/brain_path.hpp"

namespace tamlix::turn {


}  // namespace tamlix::turn
