#pragma once
// Playing a short sound file through the desktop's command-line player.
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

}  // namespace tamlix::platform
