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
#include "core/script_run.hpp"
#include "core/spawn.hpp"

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

// What the throttle sets for one run. Mode 0: the application keeps a level
// other than eco; 1: it keeps eco; 2: HQ's own tier script keeps the level
// and no throttle variable is set (the other fields then mean nothing).
struct FloorChoice {
  std::string her_model = "opus";
  std::string workers_model;
  std::optional<std::string> floor_model;
  std::uint8_t mode = 0;
};
FloorChoice floor_for_level(std::string_view level);

// Runs HQ's tier script with bash: its trimmed answer, or why it failed.
Result<std::string> run_tier_script(const std::filesystem::path& script, std::vector<std::string> args,
                                    std::uint64_t limit_secs);

// The two steps every command that sends workers takes. Without a known data
// folder (set-up has not resolved it) the floor is mode 2 and there is no choice.
FloorChoice throttle_floor(const std::filesystem::path& hq, const std::optional<std::filesystem::path>& data_dir);
std::optional<WorkerChoice> worker_choice(const std::filesystem::path& hq,
                                          const std::optional<std::filesystem::path>& data_dir);

// The environment edits of each step, added to a command's own; they touch
// different variables. Never fail.
void floor_model_env(std::vector<core::EnvEdit>& env, const FloorChoice& floor);
void worker_model_env(std::vector<core::EnvEdit>& env, const std::optional<WorkerChoice>& choice,
                      const std::optional<std::filesystem::path>& data_dir);

// Both steps, worker first, as one list of edits for a child that sends workers.
std::vector<core::EnvEdit> throttle_env(const std::filesystem::path& hq,
                                        const std::optional<std::filesystem::path>& data_dir);

// The edits applied to a script command: a removal drops what the command set before.
void apply_env_edits(core::Command& command, const std::vector<core::EnvEdit>& edits);

// Moves the dial and answers the profile read back, completed for the master brain.
Result<ModelProfile> set_throttle_level(std::string_view level, const std::filesystem::path& hq,
                                        const std::filesystem::path& data_dir, const std::filesystem::path& home);

}  // namespace tamlix::brains
