#pragma once
// A running turn followed on the iPhone's lock screen: the activity's state,
// its push, and the follower that carries the activity on until her answer
// has been shown, the turn takes too long, or the phone drops it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "phone_apns/phone_apns.hpp"

namespace tamlix::phone_apns {

// What the follower asks of the phone link and of the clock.
struct IslandHost {
  // {"turn": the running turn as the phone shows it, or null}.
  std::function<core::json::Json()> turn_json;
  // Her reply to the turn, without waiting; none yet.
  std::function<std::optional<std::string>(std::uint64_t turn_id)> turn_reply;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::int64_t()> now;
};

struct IslandFollow {
  std::string push_token;
  std::string env;
  std::uint64_t turn_id = 0;
  std::uint64_t frame = 0;
  std::filesystem::path data_dir;
  IslandHost host;
};

// {"phase","line","frame","stoppable":false}.
core::json::Json island_state(std::string_view phase, std::string_view line, std::uint64_t frame);
// The push body of an "update" (stale 20 s later) or an "end" (dismissed now).
std::string island_content(std::string_view event, const core::json::Json& state, std::int64_t now);

// The activity's push through the newest iPhone of its env (else the newest):
// its status, or why it could not go.
std::expected<std::uint16_t, std::string> apns_island_push(const std::filesystem::path& data_dir,
                                                           const IslandFollow& follow, const std::string& body,
                                                           std::uint8_t priority, std::int64_t now);

// Her reply as the activity's one line: the alert's text with white space
// collapsed and no "…", cut at a word near 180 characters.
std::string island_line(std::string_view reply);
// Seconds the answer stays up: a third of a second a word, 8 to 20.
std::int64_t island_reading_secs(std::string_view line);

// The follower's thread body; it removes its turn from island_turns at the end.
void live_activity_follow(IslandFollow follow);

// Adds the turn to the followed ones; false when a follower already has it.
bool island_turn_claim(std::uint64_t turn_id);
// Gives the turn back when its follower could not start.
void island_turn_release(std::uint64_t turn_id);

}  // namespace tamlix::phone_apns
