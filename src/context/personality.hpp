#pragma once
// Dovrin's personality: the table the owner picks from, the personality of the
// running process, and `styled`, through which every templated line said in
// her name passes before it is shown.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamlix::context {

struct Personality {
  std::string_view key;
  std::string_view label;
  // How the brain is told to sound; empty for Deadpan.
  std::string_view detail;
};

// Deadpan first: the row for every key the table does not know.
extern const std::array<Personality, 5> PERSONALITIES;

// The ways the program writes its own lines; callers with per-tone variants
// index them by this number.
enum class Tone { Deadpan = 0, Upbeat = 1, Plain = 2 };

// The row whose key equals `key` trimmed of white space (case kept); Deadpan otherwise.
const Personality& personality_entry(std::string_view key);
// The `personality` text of settings.json as stored, or "" when there is none.
std::string read_personality(const std::filesystem::path& config_dir);
void cache_personality(std::string_view key);
// Holds the saved personality as this run's, and each one saved later from
// Settings, so that the next line written takes it without a restart.
void follow_saved_personality(const std::filesystem::path& config_dir);
// The cached key, or "deadpan" before anything was cached.
std::string current_personality();
Tone tone_of(std::string_view key);
Tone current_tone();
// Deadpan lines unchanged; every other tone in sentence case, code spans kept.
std::string styled(Tone tone, std::string_view line);
// The section for the brain's standing instructions, or "" for Deadpan.
std::string personality_section(std::string_view key);
// The line for the per-turn block, or "" for Deadpan.
std::string personality_prompt_line(std::string_view key);

}  // namespace tamlix::context
