#pragma once
// A picture of what one of the window's web views shows, as PNG bytes, and
// its light or dark appearance. The window module installs both here.
#include <functional>
#include <string>

#include "core/result.hpp"

namespace tamlix::platform {

struct ViewSnapshotPort {
  // Blocks the caller until the main thread has the picture, or says why not.
  std::function<Result<std::string>(const std::string& label)> snapshot_png;
  // Light or dark for the view; GTK holds one appearance for the whole program.
  std::function<Result<void>(const std::string& label, bool dark)> set_appearance;
};
void install_view_snapshot(ViewSnapshotPort port);

// The PNG of the view with this label ("there is no window in this run" without one).
Result<std::string> view_snapshot_png(const std::string& label);
Result<void> set_view_appearance(const std::string& label, bool dark);

}  // namespace tamlix::platform
