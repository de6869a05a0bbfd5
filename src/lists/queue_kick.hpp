#pragma once
// The queue kick: the kit's drainer started at once when the program puts
// work on the queue, instead of waiting for HQ's drain timer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "lists/queue_rows.hpp"

namespace tamlix::lists {

// The drainer as HQ-relative path, for log lines.
inline constexpr std::string_view DRAINER_SCRIPT = ".viviro/scripts/queue-drain.sh";

// Starts one drainer, detached from the caller, and gives its pid. A thread
// "queue-drain-reap" waits for it and logs how the tick ended.
Result<std::uint32_t> kick_queue_drain(const std::filesystem::path& hq);

// The last line of Log/DRAIN.md that is not blank, cut to 200 characters,
// or "nothing in Log/DRAIN.md".
std::string last_drain_line(const std::filesystem::path& hq);

// Appends a new queued row, then kicks the drainer. Only the append can
// fail; a drainer that does not start is logged and the timer picks the row
// up. Gives the drainer's pid when it started.
Result<std::optional<std::uint32_t>> kick_drainer(const std::filesystem::path& hq, std::string_view text, std::string_view kind,
                                                  const QueueRowFields& fields);

// The drain timer for systems that have none of their own: while the window
// is open, the drainer is kicked every five minutes, so rows that scripts and
// agents add never wait for ever.
struct DrainTimer {
  // The HQ folder, read again for every tick so the timer follows a move; by
  // default the saved settings' hq_root.
  std::function<Result<std::filesystem::path>()> hq_root;
  std::chrono::milliseconds every{std::chrono::minutes(5)};
  // How many ticks to run (tests); none runs until the program quits.
  std::optional<int> ticks;
};
void drain_timer_loop(const DrainTimer& timer);

}  // namespace tamlix::lists
