#pragma once
// Key and button presses anywhere on the X11 desktop, as raw input events
// (XInput 2), heard on the main loop without grabbing anything.
#include <cstdint>
#include <functional>

#include "core/result.hpp"

namespace tamlix::platform {

struct RawInput {
  enum class Kind { key_press, key_release, button_press } kind;
  unsigned long keysym = 0;  // for keys: the unshifted key symbol
  std::uint32_t time_ms = 0; // the server's time stamp
  unsigned button = 0;       // for buttons: its number (4 to 7 turn the wheel)
};

// Starts (or replaces) the watcher; the handler runs on the main loop.
Result<void> watch_raw_input(std::function<void(const RawInput&)> handler);

}  // namespace tamlix::platform
