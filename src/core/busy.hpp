#pragma once
// Process-wide flags other parts must respect: a turn of the assistant is
// running, and HQ is being moved.
#include <atomic>

namespace tamlix::core {

// Set by the turn engine while a turn runs.
inline std::atomic<bool>& BUSY() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Set from the moment a turn has said it ended until it lets go of BUSY: a
// new turn asked for in that moment waits for the release instead of being
// turned away.
inline std::atomic<bool>& TURN_ENDING() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Set while a move of HQ exists; new turns, the temporary-file sweep and the
// registry follow-up wait for it.
inline std::atomic<bool>& HQ_MOVING() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace tamlix::core
