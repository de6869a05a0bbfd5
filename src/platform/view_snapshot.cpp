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

ViewSnapshotPort port_now() {
  auto& s = snapshots();
  std::lock_guard lock(s.lock);
  return s.port;
}

Result<std::string> view_snapshot_png(const std::string& label) {
  const ViewSnapshotPort port = port_now();
  if (!port.snapshot_png) return fail("there is no window in this run");
  return port.snapshot_png(label);
}

Result<void> set_view_appearance(const std::string& label, bool dark) {
  const ViewSnapshotPort port = port_now();
  if (!port.set_appearance) return fail("there is no window in this run");
  return port.set_appearance(label, dark);
}

}  // namespace tamlix::platform
