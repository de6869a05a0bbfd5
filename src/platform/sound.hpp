#pragma once
// Playing a short sound file through the desktop's command-line player.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace tamlix::platform {

// The player found on the search path: "paplay" (PulseAudio and PipeWire),
// else "aplay" (ALSA); empty when there is none.
std::string sound_player();

// Starts the player on the file and returns without waiting for the sound to
// end. The player runs detached in its own process group with its standard
// streams on /dev/null, so nothing has to wait for it.
Result<void> play_sound_file(const std::filesystem::path& file);

// Starts paplay on the file at a volume from 0 to 1 as the leader of its own
// session (so its process group can be killed whole) and answers its pid;
// the caller reaps it. Errors: "paplay could not start: {}".
Result<pid_t> start_ring_player(const std::filesystem::path& file, double volume);

// paplay's --volume value for a volume from 0 to 1 (65536 is full).
int paplay_volume(double volume);

}  // namespace tamlix::platform
