#pragma once
// The template part of app.hpp.
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tamlix::window::gtk {

template <typename T>
std::optional<T> read_on_main(std::function<T()> read, std::chrono::milliseconds limit) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
    bool finished = false;
  };
  auto slot = std::make_shared<Slot>();
  bool posted = post_to_main([slot, read = std::move(read)] {
    auto value = read();
    std::lock_guard lock(slot->mutex);
    slot->value = std::move(value);
    slot->finished = true;
    slot->done.notify_all();
  });
  if (!posted) return std::nullopt;
  std::unique_lock lock(slot->mutex);
  if (!slot->done.wait_for(lock, limit, [&] { return slot->finished; })) return std::nullopt;
  return slot->value;
}

}  // namespace tamlix::window::gtk
