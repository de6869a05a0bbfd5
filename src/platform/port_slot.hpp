#pragma once
// Where the window module installs what it does for the platform layer: one
// port per feature, set once at start-up and copied out under its lock by
// whatever thread calls. Never destroyed, as threads may call until the end.
#include <mutex>
#include <utility>

namespace tamlix::platform {

template <typename Port>
class PortSlot {
 public:
  void install(Port port) {
    std::lock_guard hold(lock_);
    port_ = std::move(port);
  }
  Port current() const {
    std::lock_guard hold(lock_);
    return port_;
  }

 private:
  mutable std::mutex lock_;
  Port port_;
};

// The one slot of that port type.
template <typename Port>
PortSlot<Port>& port_slot() {
  static auto* slot = new PortSlot<Port>();
  return *slot;
}

}  // namespace tamlix::platform
