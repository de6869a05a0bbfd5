#pragma once
// Where the strip goes before a show: near the bottom of the work area of the
// monitor under the pointer, as wide as that allows up to 1100 points, at
// its wanted height (at least its base height).
#include <cstdint>

#include "core/state_words.hpp"

namespace tamlix::popup_voice {

inline constexpr double STRIP_MAX_WIDTH = 1100;
inline constexpr double STRIP_SIDE_ROOM = 48;
inline constexpr double STRIP_BOTTOM_GAP = 24;
inline constexpr double STRIP_TOP_ROOM = 48;

// The strip's frame on a work area (top-left origin) for a wanted height (0: the base height).
core::Rect default_strip_frame(const core::Rect& work_area, double wanted_height);

// Main thread or any: places the strip for a show and answers the new pop
// sequence number (every thread of the previous show ends on it).
std::uint64_t place_popup();

}  // namespace tamlix::popup_voice
