#pragma once
// The popup fades by itself when nobody uses it. Every show starts an idle
// clock with a 10 s allowance; the popup page may lengthen it for what it
// shows, pin the popup up and report his activity in it, and the clock also
// counts his pointer moving over the strip. Only this clock fades the popup:
// the page never does it on a timer of its own.
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/json.hpp"
#include "core/state_words.hpp"
#include "popup_voice/popup_state.hpp"

namespace tamlix::popup_voice {

inline constexpr std::uint64_t SUMMON_IDLE_SECS = 10;
inline constexpr std::uint64_t LINGER_SECS = 10;
inline constexpr std::uint64_t IDLE_MAX_SECS = 600;
inline constexpr std::chrono::milliseconds IDLE_TICK{250};
// What popup_state reports before the strip was ever placed.
inline constexpr double DEFAULT_STATE_WIDTH = 1100;
inline constexpr double DEFAULT_STATE_HEIGHT = 300;

// Starts the idle clock for the show whose pop_seq is `seq`, right after it was placed and shown.
void start_linger(std::uint64_t seq);

// The pointer lies inside the frame: left and top edges in, right and bottom out.
bool point_inside(const core::Rect& frame, Point p);
// A pointer move restarts the clock: it moved by a point or more, over the
// strip or anywhere while the strip has the keyboard.
bool pointer_restarts_clock(const std::optional<Point>& previous, Point now, bool over, bool focused);
// The allowance's end has come (the sum saturating).
bool idle_over(std::uint64_t now_ms, std::uint64_t since_ms, std::uint64_t allowance_ms);

// The popup page's commands.
void popup_reading(std::uint64_t secs);
void popup_activity();
void popup_pin(bool on);
nlohmann::ordered_json popup_state_answer();

}  // namespace tamlix::popup_voice
