#pragma once
// The title bar's clock drawn by the window on the main page's stage: its
// second ticks redraw a few pixels of the window, not the page (whose every
// rendering update costs the same whatever changed).
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "window/clock_face.hpp"

namespace tamlix::window::gtk {

// The main page's `clock_layer` command: places, restyles or takes away the
// clock. Other views are refused.
Result<void> set_clock_layer(const std::string& caller_label, const ClockLayerArgs& a);

// What the clock shows now, for the rig: null when it is not shown.
core::json::Json clock_layer_report();

}  // namespace tamlix::window::gtk
