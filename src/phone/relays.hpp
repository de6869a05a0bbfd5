#pragma once
// The running turn mirrored for the phone, kept from the turn engine's
// events (her newest reply's push is phone delivery's own listener).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone/link.hpp"

namespace tamlix::phone {

struct LiveStep {
  std::string words;
  std::string icon;
};

struct LiveTurn {
  std::uint64_t turn_id = 0;
  std::optional<std::string> said;
  std::string text;
  std::optional<std::string> doing;
  std::vector<LiveStep> steps;  // at most 4, oldest first
  std::int64_t at = 0;
  bool report = false;
};

// The four turn events the relay follows.
inline constexpr std::string_view kTurnEvents[] = {"dovrin://turn-started", "dovrin://turn-delta",
                                                   "dovrin://turn-activity", "dovrin://turn-ended"};

// Keeps the mirror from one turn event; a payload it cannot use changes nothing.
void relay_turn_event(std::string_view event, std::string_view payload);

// A copy of the mirror, none when no turn is mirrored.
std::optional<LiveTurn> live_turn();
void forget_live_turn();

// The phone's `turn` object of api/state; null without a mirrored turn.
Json phone_turn_json();

// Listens to the turn events for the mirror from now on.
void register_turn_relays();

}  // namespace tamlix::phone
