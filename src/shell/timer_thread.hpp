#pragma once
// What the timers thread of the window run reaches of the windows.
#include <filesystem>

#include "turn/timer_watch.hpp"

namespace tamlix::shell {

turn::TimerWatchHooks window_timer_hooks();

}  // namespace tamlix::shell
