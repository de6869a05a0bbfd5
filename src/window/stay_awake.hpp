#pragma once
// Keeping the computer out of idle sleep while the assistant works: the thread
// "stay-awake" looks every 10 seconds at what is in flight and holds one
// inhibitor while anything is.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "platform/keep_awake.hpp"

namespace tamlix::window {

struct InFlight {
  bool turn = false;             // a turn of the assistant is running
  bool permission_card = false;  // a permission question waits for the owner
  std::size_t dispatches = 0;    // delegated runs still alive in HQ
  bool phone = false;            // the phone link was used in the last 120 s
};

// What is in flight now, with the HQ folder when it is known.
InFlight in_flight_snapshot(const std::optional<std::filesystem::path>& hq);

// "her turn, a permission card, 3 dispatches, his phone", or none.
std::optional<std::string> describe_in_flight(const InFlight& snapshot);

// The thread's state between looks.
struct StayAwakeState {
  bool holding = false;
  platform::IdleSleepHold hold;
  std::string last_reason;
};

// What one look needs from outside, so that a look can run without a system bus.
struct StayAwakeSystem {
  std::function<Result<platform::IdleSleepHold>()> hold;
  std::function<void(platform::IdleSleepHold&)> release;
  std::function<void(const std::string&)> write_line;
};

// One look: `switched_off` from the settings, `reason` from the snapshot.
void stay_awake_look(StayAwakeState& state, bool switched_off, const std::optional<std::string>& reason,
                     const StayAwakeSystem& system);

// The body of "stay-awake"; never returns.
void stay_awake_loop();

// The answer of the stay_awake_state command: {"on", "holding", "why"}.
nlohmann::ordered_json stay_awake_state();

}  // namespace tamlix::window
