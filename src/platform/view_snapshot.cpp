#include "platform/view_snapshot.hpp"

#include "platform/port_slot.hpp"

namespace tamlix::platform {

void install_view_snapshot(ViewSnapshotPort port) { port_slot<ViewSnapshotPort>().install(std::move(port)); }

Result<std::string> view_snapshot_png(const std::string& label) {
  const ViewSnapshotPort port = port_slot<ViewSnapshotPort>().current();
  if (!port.snapshot_png) return fail("there is no window in this run");
  return port.snapshot_png(label);
}

Result<void> set_view_appearance(const std::string& label, bool dark) {
  const ViewSnapshotPort port = port_slot<ViewSnapshotPort>().current();
  if (!port.set_appearance) return fail("there is no window in this run");
  return port.set_appearance(label, dark);
}

}  // namespace tamlix::platform
