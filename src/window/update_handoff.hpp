#pragma once
// The first start after a self-update reads the old copy's hand-off record
// once and says in the log whether the update took and how long the swap took.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tamlix::window {

// The line for a hand-off record's text, or none (bad record, clock gone
// backwards, older than a day).
std::optional<std::string> update_timing_line(const std::string& record_text, const std::string& running_version,
                                              std::uint64_t now_ms);

// Reads and deletes `update-handoff.json` in the data folder and writes its line.
void check_update_handoff(const std::filesystem::path& config_dir, const std::string& running_version);

}  // namespace tamlix::window
