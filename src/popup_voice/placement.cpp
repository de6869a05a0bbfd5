#include "popup_voice/placement.hpp"

#include <algorithm>
#include <cmath>

#include "core/app_log.hpp"
#include "core/window_port.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/popup_glide.hpp"
#include "popup_voice/popup_state.hpp"

namespace tamlix::popup_voice {

core::Rect default_strip_frame(const core::Rect& v, double wanted) {
  const double tallest = std::max(POPUP_HEIGHT, v.height - STRIP_TOP_ROOM);
  const double height = std::clamp(wanted > 0 ? wanted : POPUP_HEIGHT, POPUP_HEIGHT, tallest);
  const double width = std::min(v.width - STRIP_SIDE_ROOM, STRIP_MAX_WIDTH);
  core::Rect f;
  f.width = width;
  f.height = height;
  f.x = v.x + v.width / 2 - width / 2;
  // Its bottom edge 24 points above the work area's bottom.
  f.y = v.y + v.height - STRIP_BOTTOM_GAP - height;
  return f;
}

std::uint64_t place_popup() {
  PopupState& state = popup_state();
  const std::uint64_t n = ++state.pop_seq;
  const double wanted = wanted_height(state);
  (void)core::post_to_main_thread([wanted] {
    auto area = popup_work_area();
    if (!area) {
      core::debug_line("popup: no monitor to place the strip on; it stays where it was");
      return;
    }
    core::debug_linef("popup work area {} {} {}x{}", std::lround(area->x), std::lround(area->y),
                      std::lround(area->width), std::lround(area->height));
    const core::Rect frame = default_strip_frame(*area, wanted);
    stop_glide();
    set_strip_frame(frame);
    PopupState& s = popup_state();
    {
      std::lock_guard hold(s.frame_lock);
      s.placed_frame = frame;
    }
    std::lock_guard hold(s.size_lock);
    s.width = frame.width;
    s.height = frame.height;
  });
  return n;
}

}  // namespace tamlix::popup_voice
