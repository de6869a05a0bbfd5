#pragma once
// The running turn mirrored for the phone, kept from the turn engine's
// events, and the start of the push of her newest reply.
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

// Set while a reply push waiter runs; the waiter clears it when it ends.
std::atomic<bool>& reply_push_flag();

// The waiter that pushes her reply unless the phone reads it first.
using ReplyWaiter = std::function<void(const std::filesystem::path& data_dir)>;

// On a transcript line of hers, starts the waiter unless one runs already.
void phone_reply_relay(const std::filesystem::path& data_dir, std::string_view payload, const ReplyWaiter& waiter);

// Listens to the turn events for the mirror from now on.
void register_turn_relays();

}  // namespace tamlix::phone
