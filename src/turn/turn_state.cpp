#include "turn/turn_state.hpp"

#include "core/busy.hpp"

namespace tamlix::turn {

// The one busy flag the rest of the program already respects (an HQ move
// refuses to start while it is set).
std::atomic<bool>& BUSY() { return core::BUSY(); }

std::atomic<std::uint64_t>& current_turn_id() {
  static std::atomic<std::uint64_t> id{0};
  return id;
}

std::atomic<std::uint64_t>& stopped_turn_id() {
  static std::atomic<std::uint64_t> id{0};
  return id;
}

std::atomic<std::uint64_t>& quick_turn_id() {
  static std::atomic<std::uint64_t> id{0};
  return id;
}

std::atomic<bool>& quick_cancel() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace tamlix::turn
