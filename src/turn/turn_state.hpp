#pragma once
// The turn engine's process-wide flags and counters. One turn at a time holds
// BUSY (an owner or hold turn, a report turn or a reattached run); the quick
// lane runs beside it under flags of its own.
#include <atomic>
#include <cstdint>
#include <filesystem>

namespace tamlix::turn {

std::atomic<bool>& BUSY();
// The next turn id; ids are taken with one fetch-and-add.
std::atomic<std::uint64_t>& turn_counter();
// The turn whose brain run is being followed now (0: none).
std::atomic<std::uint64_t>& current_turn_id();
// The last turn the owner stopped (0: none).
std::atomic<std::uint64_t>& stopped_turn_id();
// The running quick-lane turn (0: none), and its stop request.
std::atomic<std::uint64_t>& quick_turn_id();
std::atomic<bool>& quick_cancel();
// A resume of left-over runs waits for the next turn boundary.
std::atomic<bool>& resume_pending();
// The main page was reloaded while a turn ran (the page watch sets it).
std::atomic<bool>& page_reloaded();

// Seeds the counter once per process above every turn id in the run records
// and the transcript of the data folder.
void seed_turn_counter_once(const std::filesystem::path& data_folder);
// Takes the next turn id (seeding first).
std::uint64_t take_turn_id(const std::filesystem::path& data_folder);

}  // namespace tamlix::turn
