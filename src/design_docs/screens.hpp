#pragma once
// The displays attached now, for choosing where a window goes: in the order
// the desktop lists them with the primary first, in points, with the origin
// at the primary display's top-left corner and y growing downwards.
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/popup_port.hpp"

namespace tamlix::design_docs {

struct ScreenFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::string name;
};
TAMLIX_RECORD(ScreenFrame, (x, req), (y, req), (width, req), (height, req), (name, req));

// The monitors as the desktop gives them (top-left origin of the whole
// desktop), moved so that the primary's corner is 0,0. Without a primary
// the first monitor stands for it.
std::vector<ScreenFrame> screen_frames_of(const std::vector<core::PopupMonitor>& monitors);

// Main thread only, where the window's loop runs: elsewhere the desktop is
// not asked and the list is empty.
std::vector<ScreenFrame> screen_frames(const core::PopupPort& port);

}  // namespace tamlix::design_docs
