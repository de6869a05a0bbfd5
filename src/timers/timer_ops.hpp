#pragma once
// What the rest of the program does with timers: set one, stop a ringing one
// for whoever pressed Stop, the lists, the time left, and the ring player's
// one slot.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "timers/timer_store.hpp"

namespace tamlix::timers {

// A timer as the windows and the phone see it.
struct TimerBrief {
  std::string label;
  std::string name;  // timer_name
  std::uint64_t id = 0;
  std::int64_t fires_at = 0;
};

// Up to this many timers and reminders may be ahead at once.
inline constexpr std::size_t max_ahead = 20;
inline constexpr std::int64_t max_ahead_secs = 604800;

Result<Timer> set_timer(const std::filesystem::path& data_dir, const SetSpec& spec, std::int64_t now);

// Stops what rings (only `id` when given); `source` says who, for the log.
Result<std::vector<Timer>> stop_timer(const std::filesystem::path& data_dir, std::optional<std::uint64_t> id,
                                      std::string_view source, std::int64_t now);

// Neither gone off nor cancelled, both kinds, soonest first (ties keep the file's order).
std::vector<const Timer*> active_timers(const std::vector<Timer>& timers);

std::vector<TimerBrief> ringing_timers(const std::filesystem::path& data_dir, std::int64_t now);
// Timers (not reminders) still counting down.
std::vector<TimerBrief> pending_timers(const std::filesystem::path& data_dir, std::int64_t now);
// The same of timers already read.
std::vector<TimerBrief> ringing_timers(std::vector<Timer> timers, std::int64_t now);
std::vector<TimerBrief> pending_timers(const std::vector<Timer>& timers, std::int64_t now);

// "40s", "2m 14s", "1h 05m", "1d 3h".
std::string fmt_left(std::int64_t secs);

// "stopped {name}." for one, "stopped all {n}." for more.
std::string stopped_words(const std::vector<Timer>& stopped, std::size_t count);

// The ring player's slot: at most one ring plays. `start` runs under the
// slot's lock only when no player is running, and its child takes the slot.
enum class RingSlot { already_playing, started };
Result<RingSlot> keep_ring_playing(const std::function<Result<pid_t>()>& start);
// Kills the player, if one plays, and reaps it.
void silence_ring();
// The pid of a player still in the slot (tests and logs).
std::optional<pid_t> ring_player_pid();

}  // namespace tamlix::timers
