#pragma once
// A picture of what one of the window's web views shows, as PNG bytes. The
// window module takes it and installs it here.
#include <functional>
#include <string>

#include "core/result.hpp"

namespace tamlix::platform {

struct ViewSnapshotPort {
  // Blocks the caller until the main thread has the picture, or says why not.
  std::function<Result<std::string>(const std::string& label)> snapshot_png;
};
void install_view_snapshot(ViewSnapshotPort port);

// The PNG of the view with this label ("there is no window in this run" without one).
Result<std::string> view_snapshot_png(const std::string& label);

}  // namespace tamlix::platform
