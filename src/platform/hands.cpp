#include "platform/hands.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tamlix::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds on the steady clock, plus one so that 0 means never.
std::atomic<std::int64_t> last_down{0};
std::atomic<std::int64_t> last_up{0};
std::atomic<std::int64_t> last_click{0};
std::atomic<std::int64_t> last_wheel{0};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count() + 1;
}

std::optional<double> seconds_since(const std::atomic<std::int64_t>& at_ns) {
  const std::int64_t at = at_ns.load();
  if (at == 0) return std::nullopt;
  return static_cast<double>(now_ns() - at) / 1e9;
}

}  // namespace

void note_key(KeyMove move) { (move == KeyMove::down ? last_down : last_up).store(now_ns()); }

std::optional<double> seconds_since_key(KeyMove move) { return seconds_since(move == KeyMove::down ? last_down : last_up); }

void note_pointer(PointerMove move) { (move == PointerMove::click ? last_click : last_wheel).store(now_ns()); }

std::optional<double> seconds_since_pointer(PointerMove move) {
  return seconds_since(move == PointerMove::click ? last_click : last_wheel);
}

}  // namespace tamlix::platform
