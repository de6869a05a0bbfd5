#pragma once
// The model throttle: the owner's dial with the levels max, balanced and eco
// that decides what the workers the assistant sends out run on, and the
// profile the page shows of it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/records_replies.hpp"
#include "core/result.hpp"

namespace tamlix::brains {

// Every list of levels is in this order.
inline constexpr std::string_view LEVELS[] = {"max", "balanced", "eco"};

// The level of a name by exact comparison, else
// "unknown model profile "{}"; expected one of max, balanced, eco".
Result<std::string> model_profile(std::string_view word);
// "Max", "Eco", and "Balanced" for anything else.
std::string model_profile_label(std::string_view level);
// Codex's own effort of a level: eco low, balanced medium, max high.
std::optional<std::string> level_effort(std::string_view level);

// What a worker runs on at a level.
struct WorkerChoice {
  std::string level;
  std::string model;
  std::string effort;
};
// The built-in choice of a level; none for any other word.
std::optional<WorkerChoice> worker_for(std::string_view level);

// The profile record and its parts are core's reply records.
using ModelProfile = core::ModelProfileReply;

// The profile as the page receives it, keys in the order above.
std::string brain_profile_json(const ModelProfile& profile);

// Whether HQ keeps the level with its own tier script.
bool hq_keeps_level(const std::filesystem::path& hq);

// The application-kept level ("balanced" unless throttle.json names a level)
// and the time of its last switch.
struct ThrottleFile {
  std::string level = "balanced";
  std::optional<std::int64_t> at;
};
ThrottleFile read_throttle_file(const std::filesystem::path& data_dir);

// The dial's first half: who keeps the level, where it stands and one row per
// level. Never fails: a dial that cannot work shows as not available.
ModelProfile worker_levels(const std::filesystem::path& hq, const std::filesystem::path& data_dir);

// The home folder: HOME when set and not empty, else USERPROFILE when set.
std::optional<std::filesystem::path> home_from_env();

// A level-picks file in the data folder: the levels whose value is a string
// that passes `valid`; a missing or malformed file gives none. A leading
// byte-order mark is ignored.
std::map<std::string, std::string> read_level_picks(const std::filesystem::path& data_dir, std::string_view name,
                                                    bool (*valid)(std::string_view));

// Writes a level-picks file (level to model id) pretty-printed in the data
// folder, creating the folder first.
Result<void> save_level_picks(const std::filesystem::path& data_dir, std::string_view name,
                              const std::map<std::string, std::string>& picks);

// Moves the dial and answers the profile read back, completed for the master brain.
Result<ModelProfile> set_throttle_level(std::string_view level, const std::filesystem::path& hq,
                                        const std::filesystem::path& data_dir, const std::filesystem::path& home);

}  // namespace tamlix::brains
