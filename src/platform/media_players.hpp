#pragma once
// Other programs' media players, reached over the session bus's media
// player interface (MPRIS): the ones playing now are paused, and later those
// same ones are played again.
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tamlix::platform {

// A bus address ("unix:path=..."); empty: the session bus of this process.
// Pauses every player whose status is Playing; gives the bus names of those it paused.
Result<std::vector<std::string>> pause_playing_players(const std::string& bus_address);
// Plays each of them again; gives the sentence of each that would not.
std::vector<std::string> play_players(const std::string& bus_address, const std::vector<std::string>& names);

}  // namespace tamlix::platform
