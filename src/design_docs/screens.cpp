/*
 * Turns the desktop's monitor list into frames measured from the primary display: screen_frames
 * fetches the list and screen_frames_of does the arithmetic.
 */
#include "design_docs/screens.hpp"

#include <glib.h>

#include <algorithm>

namespace tamlix::design_docs {

std::vector<ScreenFrame> screen_frames_of(const std::vector<core::PopupMonitor>& monitors) {
  std::vector<ScreenFrame> out;
  if (monitors.empty()) return out;
  const auto primary_at = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
  const core::PopupMonitor& primary = primary_at == monitors.end() ? monitors.front() : *primary_at;
  // With the primary at x 1920, a monitor at x 0 comes out at -1920.
  auto frame_of = [&](const core::PopupMonitor& m) {
    return ScreenFrame{m.frame.x - primary.frame.x, m.frame.y - primary.frame.y, m.frame.width, m.frame.height,
                       m.name};
  };
  out.push_back(frame_of(primary));
  // Compares addresses, not the flag, so the fallback primary is not listed twice; primary must
  // therefore stay a reference.
  for (const auto& m : monitors)
    if (&m != &primary) out.push_back(frame_of(m));
  return out;
}

std::vector<ScreenFrame> screen_frames(const core::PopupPort& port) {
  // The window's loop owns the default context on the main thread only.
  if (!g_main_context_is_owner(g_main_context_default()) || !port.monitors) return {};
  return screen_frames_of(port.monitors());
}

}  // namespace tamlix::design_docs
