#pragma once
// The upkeep passes set-up starts: the daily trim of the data folder and
// the half-hourly sweep of the temporary folders.
#include <filesystem>

#include "upkeep/housekeeping.hpp"
#include "upkeep/temp_sweep.hpp"

namespace tamlix::shell {

// What the data folder's trim needs of the rest of the program, read now.
upkeep::HousekeepingNeeds housekeeping_needs();

// The housekeeping thread: a minute after start, then once a day.
void start_housekeeping(const std::filesystem::path& data);

// The temporary-file sweep's view of the program, read at each pass.
upkeep::SweepNeeds sweep_needs(const std::filesystem::path& data);

// The temp-sweep thread: a minute after start, then every half hour.
void start_temp_sweep(const std::filesystem::path& data);

}  // namespace tamlix::shell
