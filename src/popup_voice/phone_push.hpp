#pragma once
// What the timers hand the owner's phone: a ring, a stop, and the list of
// timers counting down. The phone link is not in this build, so a push is
// written to the log and reported as not sent.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "timers/timer_ops.hpp"

namespace tamlix::popup_voice {

struct TimerRing {
  std::uint64_t id = 0;
  std::string title;  // "Timer"
  std::string body;
};
struct TimerStop {
  std::vector<std::uint64_t> ids;
};
struct TimerSync {
  std::vector<timers::TimerBrief> timers;
  std::vector<std::uint64_t> ringing;
};
using TimerPush = std::variant<TimerRing, TimerStop, TimerSync>;

// The job as the log prints it.
std::string push_debug_text(const TimerPush& job);

// Pushes the job to the phones registered in phone.json; the lines that
// say what failed (none when it went out).
std::vector<std::string> timer_phone_push(const std::filesystem::path& data_dir, const TimerPush& job,
                                          std::int64_t now);

}  // namespace tamlix::popup_voice
