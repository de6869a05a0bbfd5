#pragma once
// One process-wide set of limits: read whole by the threads that wait on
// them, replaced whole by a window test that needs them short.
#include <mutex>

namespace tamlix::app_runtime {

template <class Limits>
class LimitsSlot {
 public:
  Limits get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(const Limits& value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }

 private:
  std::mutex mutex_;
  Limits value_{};
};

}  // namespace tamlix::app_runtime
