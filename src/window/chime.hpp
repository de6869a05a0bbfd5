#pragma once
// The chime: the one alert sound, played unless the owner silenced it, the
// program runs backstage, or it played less than 4 seconds ago.
#include <filesystem>

#include "core/result.hpp"

namespace tamlix::window {

// sounds/pavok-ding-rolled.wav in the resources folder.
inline constexpr const char* chime_sound = "sounds/pavok-ding-rolled.wav";

// Plays the chime: true when it started, false when it is silenced or too
// soon after the last one, or the error sentence.
Result<bool> play_chime_sound();

// The second half of play_chime_sound for a given sound file: the missing-file
// error, the 4-second gap shared by every caller, and the player's start.
Result<bool> play_chime_file(const std::filesystem::path& sound);

}  // namespace tamlix::window
