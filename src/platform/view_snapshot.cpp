#include "platform/view_snapshot.hpp"

#include <mutex>

namespace tamlix::platform {

namespace {

struct Snapshots {
  std::mutex lock;
  ViewSnapshotPort port;
};

Snapshots& snapshots() {
  static auto* s = new Snapshots();
  return *s;
}

}  // namespace

void install_view_snapshot(ViewSnapshotPort port) {
  auto& s = snapshots();
  std::lock_guard lock(s.lock);
  s.port = std::move(port);
}

Result<std::string> view_snapshot_png(const std::string& label) {
  ViewSnapshotPort port;
  {
    auto& s = snapshots();
    std::lock_guard lock(s.lock);
    port = s.port;
  }
  if (!port.snapshot_png) return fail("there is no window in this run");
  return port.snapshot_png(label);
}

}  // namespace tamlix::platform
