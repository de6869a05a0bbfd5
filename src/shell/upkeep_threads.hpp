#pragma once
// The upkeep passes set-up starts: the daily trim of the data folder.
#include <filesystem>

#include "upkeep/housekeeping.hpp"

namespace tamlix::shell {

// What the data folder's trim needs of the rest of the program, read now.
upkeep::HousekeepingNeeds housekeeping_needs();

// The housekeeping thread: a minute after start, then once a day.
void start_housekeeping(const std::filesystem::path& data);

}  // namespace tamlix::shell
