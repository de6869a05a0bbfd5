#pragma once
// The double tap of one modifier key: which key is chosen, the small machine
// that hears two clean taps close together, and where a double tap goes.
#include <cstdint>
#include <string>

#include "core/state_words.hpp"

namespace tamlix::window {

// 0 none, 1 Control, 2 Option (Alt), 3 Shift, 4 Command (Super).
enum class TapKey : std::uint8_t { none = 0, control = 1, option = 2, shift = 3, command = 4 };

// The process-wide choice; any value outside 0..4 counts as none.
void set_tap_key(std::uint8_t key);
TapKey tap_key();

// Whether the local monitor is in place (published to the pages as `tap_native`).
// Answers the previous value, so the first caller to turn it on knows it.
bool set_tap_native();
bool tap_native();

enum class TapInput { other, press, release };

struct TapState {
  bool down = false;
  std::int64_t down_at = 0;  // ms of the press
  bool clean = false;        // no other input since the press
  bool one_tap = false;      // a first clean tap is complete
  std::int64_t first_at = 0; // ms of the first tap's press
};

// Feeds one event heard at `now_ms`; true when it completes a double tap.
bool feed_tap(TapState& state, TapInput input, std::int64_t now_ms);


core::TapTarget double_tap_target(bool heard_inside, bool main_focused, bool popup_focused);

// "double-tap: {} (main={} popup={}) -> {}".
std::string double_tap_line(bool heard_inside, bool main_focused, bool popup_focused, core::TapTarget target);

}  // namespace tamlix::window
