#pragma once
// Turning held messages into turns, one at a time, at the moments a new turn
// may start; when none waits, the oldest waiting report turn gets its chance.
// The drain never runs a turn itself and never waits for one.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/result.hpp"
#include "runs/run_meta.hpp"

namespace tamlix::turn {

// The door: a turn id, or the door's refusal sentence.
using TurnDoor = std::function<Result<std::uint64_t>(const std::string& prompt, const std::optional<std::string>& hold_id,
                                                     const std::optional<std::string>& ask_id)>;

struct DrainDeps {
  std::function<Result<std::filesystem::path>()> data_folder;
  // Whether a turn holds the busy flag (read, never changed).
  std::function<bool()> busy;
  TurnDoor start_turn;
  // The report-turn step, run when no hold waited; empty when there is none.
  std::function<void()> report_step;
  // One second of the retry delays (2, 4, 8, 16 of them); tests shorten it.
  std::chrono::milliseconds retry_unit{1000};
};

// What the held-message step did.
struct DrainBusy {};
struct DrainFailed {
  std::string error;
};
struct DrainNothing {};
struct DrainSent {
  std::string hold_id;
  std::uint64_t turn_id = 0;
};
struct DrainLeftInLine {
  std::string refusal;
};
using HoldOutcome = std::variant<DrainBusy, DrainFailed, DrainNothing, DrainSent, DrainLeftInLine>;

// Safe from any thread, any number of times; `attempt` is 0 for every call
// from outside. What it did is logged, and answered for the caller's tests.
HoldOutcome drain_holds(const DrainDeps& deps, std::uint32_t attempt);

// "2s", "4s", ...: the retry delay after `attempt`, in seconds of the unit.
std::string retry_delay_text(std::uint32_t attempt);

// The timing of the launch drain; tests shorten it.
struct LaunchDrainTimes {
  std::chrono::milliseconds first_sleep{3000};
  std::chrono::milliseconds poll{5000};
  std::chrono::seconds give_up{4200};
};
// The body of "dovrin-launch-drain": sends what an earlier session left in
// holds.json once no brain run of that session is still alive.
void launch_drain_holds(const DrainDeps& deps, const LaunchDrainTimes& times = {});

// ---- The report-turn step at a boundary ----
struct BoundaryNothing {};
struct BoundaryWaitingOnHim {};
struct BoundaryStarted {
  std::uint64_t turn_id = 0;
};
struct BoundaryBackInLine {};
using ReportBoundary = std::variant<BoundaryNothing, BoundaryWaitingOnHim, BoundaryStarted, BoundaryBackInLine>;
// "Nothing", "WaitingOnHim", "Started(7)", "BackInLine".
std::string report_boundary_text(const ReportBoundary& b);

// What starting one waiting report turn came to. `Entry` is the queue's own
// entry; a busy answer gives it back to be put at the front again.
template <class Entry>
struct ReportStartAnswer {
  enum class Kind { started, declined, busy } kind = Kind::declined;
  std::uint64_t turn_id = 0;
  std::string reason;  // declined
  std::optional<Entry> back;  // busy
};

// The step over the report turn queue: nothing when it is empty; waits on
// the owner while a draft is before him; else starts the oldest entry,
// dropping declined ones (each logged with its report's file name), and
// puts a busy one back at the front. Logs the outcome with the queue length.
template <class Entry>
ReportBoundary report_turn_step(std::mutex& lock, std::deque<Entry>& queue, const std::function<bool()>& draft_waiting,
                                const std::function<ReportStartAnswer<Entry>(Entry)>& start,
                                const std::function<std::string(const Entry&)>& file_name) {
  {
    std::lock_guard hold(lock);
    if (queue.empty()) return BoundaryNothing{};
  }
  const bool waiting = draft_waiting && draft_waiting();
  std::lock_guard hold(lock);
  ReportBoundary result = BoundaryNothing{};
  if (waiting && !queue.empty()) {
    result = BoundaryWaitingOnHim{};
  } else {
    while (!queue.empty()) {
      Entry entry = std::move(queue.front());
      queue.pop_front();
      const std::string name = file_name(entry);
      ReportStartAnswer<Entry> answer = start(std::move(entry));
      if (answer.kind == ReportStartAnswer<Entry>::Kind::started) {
        result = BoundaryStarted{answer.turn_id};
        break;
      }
      if (answer.kind == ReportStartAnswer<Entry>::Kind::busy) {
        if (answer.back) queue.push_front(std::move(*answer.back));
        result = BoundaryBackInLine{};
        break;
      }
      core::debug_line(fmt::format("report turn declined for {}: {}", name, answer.reason));
    }
  }
  core::debug_line(
      fmt::format("report turns at the boundary: {} ({} still waiting)", report_boundary_text(result), queue.size()));
  return result;
}

}  // namespace tamlix::turn
